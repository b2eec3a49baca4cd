// kv30d's own version, which the updater reads as the driver's: a 2.x driver
// reads control requests data first, as the updater sends them.
#pragma once

#include <cstdint>

namespace kv30d {

constexpr uint32_t kDriverVersion = 0x020A0400;  // 2.10, final
constexpr const char* kDriverVersionText = "2.10";

}  // namespace kv30d
