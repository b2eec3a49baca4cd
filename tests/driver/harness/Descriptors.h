// The KV-30's USB face beyond what the device model answers: the
// configuration with its three audio interfaces, the string descriptors, and
// the sysfs records umockdev lays out for the device and its interfaces.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/device/Device.h"

namespace usbemu {

struct InterfaceInfo {
  uint8_t subclass;  // 1 audio control, 2 audio streaming
  uint8_t endpoint;  // of alternate setting 1; 0: none
};
extern const InterfaceInfo kInterfaces[3];

std::vector<uint8_t> configurationDescriptor();
// The device's own string descriptors: 0 languages, 1 maker, 2 product, 3 serial.
// Empty for an index the device does not have.
std::vector<uint8_t> stringDescriptor(uint8_t index, const kv30sim::SimDevice& model);

// The 18 bytes the model answers for GET_DESCRIPTOR(device).
std::vector<uint8_t> deviceDescriptor(kv30sim::SimDevice& model);

std::string deviceRecord(const std::string& devpath, int devnum, kv30sim::SimDevice& model);
std::string interfaceRecord(const std::string& devpath, uint32_t port, unsigned interface, unsigned alt);
std::string interfaceName(uint32_t port, unsigned interface);

}  // namespace usbemu
