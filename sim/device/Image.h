// The simulator's firmware image format: 6144 bytes, 96 blocks of 64, whose
// last 8 bytes carry the version the device reports once the image is active.
//
//   offset 6136  'K' 'V'
//          6138  major, minor, stage, build (16 bits, low byte first)
//          6143  build character
//
// The bytes before the trailer are filler derived from the version, so that
// two versions differ in every block. An image without the trailer reports 0.00.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include <kv30/DriverRecords.h>
#include "sim/device/Version.h"

namespace kv30sim {

constexpr size_t kTrailerOffset = kZXFirmwareImageSize - 8;

using Image = std::array<uint8_t, kZXFirmwareImageSize>;

Image makeImage(const FirmwareVersion& v);
std::optional<FirmwareVersion> imageVersion(const Image& image);
// The version put into an existing image's trailer (the filler stays).
void setImageVersion(Image& image, const FirmwareVersion& v);
// The bundle resource: the 8-byte ASCII header, then the image.
std::vector<uint8_t> makeResource(const FirmwareVersion& v);

}  // namespace kv30sim
