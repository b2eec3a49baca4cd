// Where a device sits on the machine's USB tree, in the two forms the driver
// needs: the location number it publishes, and the name of its sysfs folder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kv30d {

struct UsbLocation {
  uint8_t bus = 0;
  std::vector<uint8_t> ports;  // from the root hub down, as libusb gives them
};

// The bus in the top byte, then one nibble per port from the root down, as
// the platform numbers locations. Ports past the sixth, or above 15, do not
// fit a nibble and are left out; such trees do not occur with this device.
uint32_t locationID(const UsbLocation& where);

// "1-1.4" for bus 1, ports 1 and 4; the interface folder adds ":CONFIG.IFNO".
std::string sysfsName(const UsbLocation& where);
std::string sysfsInterfaceName(const UsbLocation& where, uint8_t configuration, uint8_t interface);

}  // namespace kv30d
