/*
 * Reads control request records through tables of offsets and widths and reports where they differ
 * from an expected request. requestDifferences gets each field from fieldOf, then compares the
 * start of the data area that dataOf cuts out. Bytes missing from a short record read as zero and
 * a missing data area as empty, so such a record ends as text in the report and not as a read out
 * of range.
 */
#include "support/DriverRecords.h"

#include "support/Hex.h"

#include <algorithm>

namespace kv30test {

const RequestLayout kHeaderFirst = {
    "header-first",
    {{"code", 0, 4}, {"direction", 4, 4}, {"type", 8, 4}, {"recipient", 12, 4}, {"bRequest", 16, 1},
     {"wValue", 18, 2}, {"wIndex", 20, 2}, {"length", 24, 4}},
    28,
};

// The data area fills bytes 4 to 131 here, so the length follows at 132 and the other fields after
// it.
const RequestLayout kDataFirst = {
    "data-first",
    {{"code", 0, 4}, {"direction", 140, 4}, {"type", 144, 4}, {"recipient", 148, 4}, {"bRequest", 152, 1},
     {"wValue", 136, 2}, {"wIndex", 138, 2}, {"length", 132, 4}},
    4,
};

uint64_t fieldOf(const std::vector<uint8_t>& record, const RecordField& field) {
  uint64_t value = 0;
  // Runs from the highest byte down, so the bytes 34 12 give 0x1234.
  for (size_t i = field.width; i-- > 0;)
    value = value << 8 | (field.offset + i < record.size() ? record[field.offset + i] : 0);
  return value;
}

uint64_t fieldOf(const std::vector<uint8_t>& record, const RequestLayout& layout, const std::string& name) {
  for (const RecordField& f : layout.fields)
    if (name == f.name) return fieldOf(record, f);
  // No field in the tables is wider than 4 bytes, so all ones can't be mistaken for a value.
  return ~uint64_t(0);
}

std::vector<uint8_t> dataOf(const std::vector<uint8_t>& record, const RequestLayout& layout) {
  if (record.size() < layout.dataOffset + 128) return {};
  return std::vector<uint8_t>(record.begin() + static_cast<long>(layout.dataOffset),
                              record.begin() + static_cast<long>(layout.dataOffset + 128));
}

std::string requestDifferences(const std::vector<uint8_t>& record, const RequestLayout& layout,
                               const ExpectedRequest& expected) {
  std::string out;
  if (record.size() != kRecordSize) out += "record of " + std::to_string(record.size()) + " bytes\n";
  // Must keep the order of the layout's fields, as the loop pairs the two by index.
  const uint64_t want[] = {34,
                           expected.direction,
                           expected.type,
                           expected.recipient,
                           expected.bRequest,
                           expected.wValue,
                           expected.wIndex,
                           expected.length};
  for (size_t i = 0; i < 8; ++i) {
    const uint64_t got = fieldOf(record, layout.fields[i]);
    if (got != want[i])
      out += std::string(layout.name) + " " + layout.fields[i].name + " at " +
             std::to_string(layout.fields[i].offset) + ": " + std::to_string(got) + ", not " +
             std::to_string(want[i]) + "\n";
  }
  std::vector<uint8_t> data = dataOf(record, layout);
  // Cuts down to the expected length but never pads, so a missing data area is reported unless no
  // data was expected.
  data.resize(std::min(data.size(), expected.data.size()));
  if (data != expected.data) out += "data " + hexBytes(data) + ", not " + hexBytes(expected.data) + "\n";
  return out;
}

}  // namespace kv30test
