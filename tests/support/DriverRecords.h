// The driver's records as tables of offsets and widths, written out on their
// own rather than taken from the header that the device API and the
// simulated driver share, so that a field moved in that header shows here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kv30test {

constexpr size_t kRecordSize = 260;

struct RecordField {
  const char* name;
  size_t offset;
  size_t width;
};

// The control request record (command 34) in each of its layouts.
struct RequestLayout {
  const char* name;
  RecordField fields[8];  // code, direction, type, recipient, bRequest, wValue, wIndex, length
  size_t dataOffset;      // of the 128-byte data area
};

extern const RequestLayout kHeaderFirst;
extern const RequestLayout kDataFirst;

// A little-endian field of a record.
uint64_t fieldOf(const std::vector<uint8_t>& record, const RecordField& field);
// The value of one of a layout's fields by name.
uint64_t fieldOf(const std::vector<uint8_t>& record, const RequestLayout& layout, const std::string& name);
// The command code (bytes 0 to 3 of every record).
inline uint32_t codeOf(const std::vector<uint8_t>& record) { return static_cast<uint32_t>(fieldOf(record, {"code", 0, 4})); }
std::vector<uint8_t> dataOf(const std::vector<uint8_t>& record, const RequestLayout& layout);

// A control request as the record must carry it.
struct ExpectedRequest {
  uint32_t direction, type, recipient, bRequest, wValue, wIndex, length;
  std::vector<uint8_t> data;  // the first data.size() bytes of the data area
};

// Compares every field and the data prefix; the differences, one per line, empty when none.
std::string requestDifferences(const std::vector<uint8_t>& record, const RequestLayout& layout,
                               const ExpectedRequest& expected);

}  // namespace kv30test
