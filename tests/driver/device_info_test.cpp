/*
 * Checks how the driver decodes a three-byte version answer and how it lays out the 16-byte device
 * summary.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "driver/DeviceInfo.h"

namespace {

TEST(DriverDeviceInfo, VersionAnswerGivesTheWordAndTheTextTheUpdaterCompares) {
  // The second number is split into decimal digits, one per byte: {'B', 2, 99} gives 02, 09, 09,
  // then the revision 0x42 lowest.
  struct Case {
    uint8_t answer[3];
    uint32_t word;
    const char* text;
  } cases[] = {
      {{'A', 1, 1}, 0x01000141u, "1.01"},    // 1.01 on revision A
      {{0x31, 1, 23}, 0x01020331u, "1.23"},  // minor 2, third number 3
      {{'A', 1, 0}, 0x01000041u, "1.00"},
      {{'B', 2, 99}, 0x02090942u, "2.99"},
  };
  for (const Case& c : cases) {
    kv30d::FirmwareInfo f = kv30d::firmwareFromAnswer(c.answer);
    EXPECT_EQ(f.word, c.word) << c.text;
    EXPECT_EQ(f.text, c.text);
    EXPECT_EQ(f.revision, c.answer[0]);
  }
}

TEST(DriverDeviceInfo, SummaryCarriesTheProductWhereTheUpdaterReadsIt) {
  ZX_DeviceDescriptor d = kv30d::summaryOf({0x2E6A, 0x0208, 0x0100}, 0x01100000u, 'A');
  // Reading the product from raw offset 8 catches a moved field, which a check by member name
  // would miss.
  uint8_t bytes[16];
  std::memcpy(bytes, &d, sizeof bytes);
  uint16_t product;
  std::memcpy(&product, bytes + 8, 2);
  EXPECT_EQ(product, 0x0208);
  EXPECT_EQ(d.idVendor, 0x2E6A);
  EXPECT_EQ(d.bcdDevice, 0x0100);
  EXPECT_EQ(d.locationID, 0x01100000u);
  EXPECT_EQ(d.revision, 'A');
  EXPECT_EQ(d.reserved11, 0);
  EXPECT_EQ(d.reserved12, 0u);
}

}  // namespace
