// The nib reader on arbitrary bytes: any input gives a nib or a refusal,
// never a crash, and a nib it accepts keeps the promises windows rely on.
#include <cstddef>
#include <cstdint>
#include <set>
#include <utility>

#include "NibFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::optional<carbon::NibDocument> nib = carbon::parseNib(reinterpret_cast<const char*>(data), size, nullptr);
  if (!nib) return 0;
  for (const carbon::NibWindow& window : nib->windows) {
    if (window.title.size() > 255) __builtin_trap();
    std::set<std::pair<uint32_t, int32_t>> ids;
    for (const carbon::NibControl& c : window.controls) {
      if (!ids.insert({c.signature, c.id}).second) __builtin_trap();
      if (c.bounds.width < 1 || c.bounds.height < 1 || c.bounds.x < 0 || c.bounds.y < 0) __builtin_trap();
      for (int shift = 0; shift < 32; shift += 8)
        if (((c.signature >> shift) & 0xff) <= ' ') __builtin_trap();
    }
  }
  return 0;
}
