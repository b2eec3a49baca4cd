// The faults a device can be given from the control tool. Each stays until
// cleared; a fault at block N acts on every matching request.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "sim/device/Version.h"

namespace kv30sim {

struct Faults {
  bool refusePrepare = false;
  std::optional<uint32_t> failWrite;     // block
  std::optional<uint32_t> failReadback;  // block: the first read after its write
  std::optional<uint32_t> failVerify;    // block: the second read, once all blocks are written
  std::optional<std::pair<uint32_t, uint32_t>> corruptReadback;  // block, byte
  std::optional<std::pair<uint32_t, uint32_t>> corruptVerify;    // block, byte
  std::set<uint32_t> failCodes;
  std::map<uint32_t, uint32_t> shortCodes;  // command code -> bytes answered
  // command code -> payload offset and the bytes written there over the answer
  std::map<uint32_t, std::pair<uint32_t, std::vector<uint8_t>>> patchCodes;
  std::optional<uint32_t> returnLateMs;
  bool returnNever = false;
  std::optional<FirmwareVersion> returnVersion;
  std::optional<uint32_t> vanishAfter;  // requests, counted from when it is set
  uint32_t latencyMs = 0;

  // words: KIND [ARGS...]; returns an error text, empty on success.
  std::string set(const std::vector<std::string>& words);
  // Clears one kind, or all when kind is empty; returns an error text.
  std::string clear(const std::string& kind);
  std::vector<std::string> describe() const;

  // How long a re-enumerated device stays away, given the usual delay; none: for good.
  std::optional<uint32_t> returnDelay(std::optional<uint32_t> usual) const;
  // Counts one request served: true when the device is to vanish after it.
  bool vanishesAfterRequest();

 private:
  uint32_t requestsSinceVanishSet_ = 0;
};

// The kinds with their arguments, for usage texts.
extern const char* const kFaultKindsHelp;

// Parses a decimal or 0x-prefixed number that fits in 32 bits.
std::optional<uint32_t> parseNumber(const std::string& text);

}  // namespace kv30sim
