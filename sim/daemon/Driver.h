// The KV-30 driver's user client: one structure method that takes a
// ZX_Dispatch record and answers in the same record.
#pragma once

#include <cstdint>
#include <string>

#include "sim/daemon/Device.h"

namespace kv30sim {

struct DriverConfig {
  // Packed major, minor, stage, build. Drivers of major version 1 read
  // command 34 in the header-first layout.
  uint32_t version = 0x02030400;
  bool headerFirst() const { return (version >> 24) == 1; }
};

struct DriverAnswer {
  int32_t result = 0;
  uint32_t outSize = 0;
  After after = After::Nothing;
  std::string note;  // the call decoded, for the trace
};

// One call of method `selector`: `in` holds inSize bytes; the answer goes to
// `out`, which has room for outCapacity bytes (at most 4096).
DriverAnswer callDriver(Device& device, const DriverConfig& config, uint32_t selector, const uint8_t* in,
                        uint32_t inSize, uint8_t* out, uint32_t outCapacity);

const char* commandName(uint32_t code);

// The texts and raw answer of the information commands.
extern const char* const kDriverInfoText;

}  // namespace kv30sim
