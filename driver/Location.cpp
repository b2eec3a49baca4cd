/*
 * Writes a device's bus and port path as a packed number and as sysfs folder names.
 */
#include "driver/Location.h"

namespace kv30d {

uint32_t locationID(const UsbLocation& where) {
  uint32_t id = static_cast<uint32_t>(where.bus) << 24;
  int shift = 20;
  for (uint8_t port : where.ports) {
    // Bus 1 with ports 1 and 4 gives 0x01140000. The first port that does not fit ends the loop,
    // so those below it are dropped too.
    if (shift < 0 || port > 0xF) break;
    id |= static_cast<uint32_t>(port) << shift;
    shift -= 4;
  }
  return id;
}

std::string sysfsName(const UsbLocation& where) {
  std::string name = std::to_string(where.bus) + "-";
  for (size_t i = 0; i < where.ports.size(); ++i) {
    if (i > 0) name += '.';
    name += std::to_string(where.ports[i]);
  }
  return name;
}

std::string sysfsInterfaceName(const UsbLocation& where, uint8_t configuration, uint8_t interface) {
  return sysfsName(where) + ":" + std::to_string(configuration) + "." + std::to_string(interface);
}

}  // namespace kv30d
