// Kernel return codes the driver answers with (the platform's values).
#pragma once

#include <cstdint>

#include <kv30/Wire.h>

namespace kv30d::ret {
using namespace kv30::wire::ret;
constexpr int32_t IOError = static_cast<int32_t>(0xE00002CA);
constexpr int32_t Timeout = static_cast<int32_t>(0xE00002D6);
constexpr int32_t Underrun = static_cast<int32_t>(0xE00002E7);
constexpr int32_t Overrun = static_cast<int32_t>(0xE00002E8);
constexpr int32_t Aborted = static_cast<int32_t>(0xE00002EB);
}  // namespace kv30d::ret
