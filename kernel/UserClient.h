// The KV-30 driver's user client: one structure method that takes a
// ZX_Dispatch record and answers in the same record. The core answers the
// commands every kind shares (the summary, the versions, the preparation and
// the USB request) and hands every other code to the device.
#pragma once

#include <cstdint>
#include <string>

#include "kernel/Device.h"

namespace kv30::kernel {

struct DriverAnswer {
  int32_t result = 0;
  uint32_t outSize = 0;
  After after = After::Nothing;
  std::string note;  // the call decoded, for the trace
};

// One call of method `selector` from kernel connection `connection`: `in`
// holds inSize bytes; the answer goes to `out`, which has room for
// outCapacity bytes (at most 4096).
[[nodiscard]] DriverAnswer callDriver(Device& device, const DriverConfig& config, uint32_t connection, uint32_t selector,
                        const uint8_t* in, uint32_t inSize, uint8_t* out, uint32_t outCapacity);

const char* commandName(uint32_t code);

// Payload bytes as hexadecimal text, for the trace.
std::string hex(const uint8_t* p, size_t n);

}  // namespace kv30::kernel
