/*
 * Reads the current alternate setting of each given interface from sysfs and stops at the first
 * that is not 0.
 */
#include "driver/Streaming.h"

#include <fstream>

namespace kv30d {

bool streaming(const std::string& sysfsRoot, const UsbLocation& where, uint8_t configuration,
               const std::vector<uint8_t>& streamingInterfaces) {
  for (uint8_t interface : streamingInterfaces) {
    std::ifstream attribute(sysfsRoot + "/bus/usb/devices/" + sysfsInterfaceName(where, configuration, interface) +
                            "/bAlternateSetting");
    unsigned setting = 0;
    // A missing or unreadable attribute fails the extraction, and the loop moves on.
    if (attribute >> setting && setting != 0) return true;
  }
  return false;
}

}  // namespace kv30d
