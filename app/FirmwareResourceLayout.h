// The firmware resource of the updater's bundle: an 8-byte version header
// (digits and a build character, "1014000A"), then the image.
#pragma once

#include <cstdint>

#include <kv30/DriverRecords.h>

constexpr uint32_t kZXFirmwareHeaderSize = 8;
constexpr uint32_t kZXFirmwareResourceSize = kZXFirmwareHeaderSize + kZXFirmwareImageSize;
