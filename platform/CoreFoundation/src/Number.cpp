// Stand-in for CFNumber: a signed 64-bit value inside, read and written
// through the fixed-width integer types. No floating point.
#include <CoreFoundation/CFNumber.h>
#include <CoreFoundation/CFRuntime.h>

#include <cstring>
#include <limits>

// Widens each accepted integer type to an int64_t on creation and narrows it again on reading,
// telling the caller whether the value survived. The original width is not kept, so a number made
// from an int8_t 5 equals and hashes like one made from an int64_t 5.
struct CFOpaqueNumber : cfrt::Object {
  explicit CFOpaqueNumber(int64_t v) : value(v) {}
  CFTypeID typeID() const override { return CFNumberGetTypeID(); }
  bool equals(const cfrt::Object& other) const override {
    return value == static_cast<const CFOpaqueNumber&>(other).value;
  }
  CFHashCode hash() const override { return static_cast<CFHashCode>(value); }

  const int64_t value;
};

namespace {

template <typename T>
T load(const void* p) {
  T v;
  // Copied bytewise, so the caller's pointer need not be aligned for T.
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <typename T>
bool store(int64_t value, void* p) {
  // The cast keeps the low bits, and the cut value is stored even when the range test fails: 300
  // read as int8_t stores 44 and returns false, since 300 is above 127.
  T v = static_cast<T>(value);
  std::memcpy(p, &v, sizeof v);
  return value >= std::numeric_limits<T>::min() && value <= std::numeric_limits<T>::max();
}

}  // namespace

CFTypeID CFNumberGetTypeID(void) {
  static const CFTypeID id = cfrt::registerType();
  return id;
}

CFNumberRef CFNumberCreate(CFAllocatorRef, CFNumberType type, const void* valuePtr) {
  if (!valuePtr) return nullptr;
  int64_t v;
  switch (type) {
    case kCFNumberSInt8Type: v = load<int8_t>(valuePtr); break;
    case kCFNumberSInt16Type: v = load<int16_t>(valuePtr); break;
    case kCFNumberSInt32Type: v = load<int32_t>(valuePtr); break;
    case kCFNumberSInt64Type: v = load<int64_t>(valuePtr); break;
    case kCFNumberIntType: v = load<int>(valuePtr); break;
    default: return nullptr;
  }
  return new CFOpaqueNumber(v);
}

Boolean CFNumberGetValue(CFNumberRef number, CFNumberType type, void* valuePtr) {
  // On this path the buffer is left untouched, unlike a value that does not fit.
  if (!number || !valuePtr) return false;
  switch (type) {
    case kCFNumberSInt8Type: return store<int8_t>(number->value, valuePtr);
    case kCFNumberSInt16Type: return store<int16_t>(number->value, valuePtr);
    case kCFNumberSInt32Type: return store<int32_t>(number->value, valuePtr);
    case kCFNumberSInt64Type: return store<int64_t>(number->value, valuePtr);
    case kCFNumberIntType: return store<int>(number->value, valuePtr);
    default: return false;
  }
}
