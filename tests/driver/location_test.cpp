/*
 * Checks the two forms kv30d gives a USB position, a packed 32-bit number and the sysfs folder
 * names, each built from the bus number and the port path.
 */
#include <gtest/gtest.h>

#include "driver/Location.h"

namespace {

using kv30d::UsbLocation;

TEST(DriverLocation, BusInTheTopByteThenOneNibblePerPortFromTheRoot) {
  struct Case {
    UsbLocation where;
    // Bus 2, ports 1 and 4: 0x02 on top, then nibbles 1 and 4, then zeros.
    uint32_t expected;
  } cases[] = {
      {{1, {1}}, 0x01100000u},
      {{2, {1, 4}}, 0x02140000u},
      {{3, {}}, 0x03000000u},
      {{1, {1, 2, 3, 4, 5, 6}}, 0x01123456u},
      {{1, {1, 2, 3, 4, 5, 6, 7}}, 0x01123456u},  // a seventh port has no nibble left
      {{255, {15}}, 0xFFF00000u},
  };
  for (const Case& c : cases) EXPECT_EQ(kv30d::locationID(c.where), c.expected) << kv30d::sysfsName(c.where);
}

TEST(DriverLocation, SysfsNamesOfTheDeviceAndItsInterfaces) {
  EXPECT_EQ(kv30d::sysfsName({1, {1}}), "1-1");
  EXPECT_EQ(kv30d::sysfsName({2, {1, 4, 12}}), "2-1.4.12");
  EXPECT_EQ(kv30d::sysfsInterfaceName({1, {1}}, 1, 2), "1-1:1.2");
  EXPECT_EQ(kv30d::sysfsInterfaceName({3, {2, 1}}, 2, 0), "3-2.1:2.0");
}

}  // namespace
