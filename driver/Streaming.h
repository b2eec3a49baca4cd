// Whether a device streams audio now: an audio-streaming interface at an
// alternate setting other than 0. Only the kernel knows the current setting
// of an interface it drives, and it shows it in sysfs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "driver/Location.h"

namespace kv30d {

constexpr uint8_t kAudioClass = 1;
constexpr uint8_t kAudioStreamingSubclass = 2;

// sysfsRoot is "/sys" but in tests. An attribute that cannot be read counts
// as alternate setting 0: an interface without it is not configured.
bool streaming(const std::string& sysfsRoot, const UsbLocation& where, uint8_t configuration,
               const std::vector<uint8_t>& streamingInterfaces);

}  // namespace kv30d
