// What the driver tells about a device, decoded from what the device itself
// answers: its firmware version (from the version request) and the summary of
// the device-descriptor command.
#pragma once

#include <cstdint>
#include <string>

#include <kv30/DriverRecords.h>

namespace kv30d {

constexpr uint8_t kVersionRequest = 0x56;
constexpr uint16_t kVersionAnswerSize = 3;

struct FirmwareInfo {
  uint8_t revision = 0;
  uint32_t word = 0;  // major, minor, third number, revision byte; 0 when unknown
  std::string text;   // "1.01"; empty when unknown
};

// The version request answers the revision byte, the major number, and minor
// and third number as one two-digit decimal number.
FirmwareInfo firmwareFromAnswer(const uint8_t (&answer)[kVersionAnswerSize]);

struct DescriptorFields {
  uint16_t idVendor = 0;
  uint16_t idProduct = 0;
  uint16_t bcdDevice = 0;
};

ZX_DeviceDescriptor summaryOf(const DescriptorFields& usb, uint32_t locationID, uint8_t revision);

}  // namespace kv30d
