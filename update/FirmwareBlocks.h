// One block of the firmware image moved to or from the device, the one way
// both the update and downloadFirmware do it (update/FirmwareProtocol.cpp).
#pragma once

#include <cstdint>

#include "deviceapi/USBDevice.h"

// Reads block number block (kZXFirmwareBlockSize bytes) into buffer.
[[nodiscard]] bool readFirmwareBlock(USBDevice* device, uint32_t block, unsigned char* buffer);
// Writes the kZXFirmwareBlockSize bytes at data as block number block.
[[nodiscard]] bool writeFirmwareBlock(USBDevice* device, uint32_t block, const unsigned char* data);
