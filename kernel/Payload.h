// A ZX_Dispatch payload read and written as the driver's words, halfwords
// and records, whatever their alignment.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include <kv30/DriverRecords.h>

namespace kv30::kernel {

// Holds a pointer into the record, not a copy, so writes change the caller's ZX_Dispatch, which
// must outlive this object.
class Payload {
 public:
  explicit Payload(ZX_Dispatch& r) : p_(r.payload) {}
  // Indexes count in units of the type: word(2) reads bytes 8 to 11, half(3) bytes 6 and 7.
  uint32_t word(size_t n) const { return load<uint32_t>(4 * n); }
  void setWord(size_t n, uint32_t v) { store(4 * n, v); }
  uint16_t half(size_t n) const { return load<uint16_t>(2 * n); }
  void setHalf(size_t n, uint16_t v) { store(2 * n, v); }
  template <typename T>
  T load(size_t at) const {
    T v;
    std::memcpy(&v, p_ + at, sizeof v);
    return v;
  }
  template <typename T>
  void store(size_t at, const T& v) {
    std::memcpy(p_ + at, &v, sizeof v);
  }
  void text(const std::string& t) {
    // Clearing first leaves no old bytes behind a shorter text; copying at most 63 keeps the
    // closing zero.
    std::memset(p_, 0, 64);
    std::memcpy(p_, t.data(), std::min<size_t>(t.size(), 63));
  }
  uint8_t* bytes() { return p_; }

 private:
  uint8_t* p_;
};

}  // namespace kv30::kernel
