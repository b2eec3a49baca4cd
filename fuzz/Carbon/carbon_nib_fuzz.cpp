// The nib reader on arbitrary bytes: any input gives a nib or a refusal,
// never a crash, and a nib it accepts keeps the promises windows rely on.
#include <CarbonTesting.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>

namespace {

// The length of the quoted text that starts at line[at], escapes undone;
// at ends past its closing quote.
std::size_t quotedLength(const std::string& line, std::size_t& at) {
  std::size_t length = 0;
  for (++at; at < line.size() && line[at] != '"'; ++at, ++length)
    if (line[at] == '\\') at += line.compare(at, 2, "\\x") == 0 ? 3 : 1;
  ++at;
  return length;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::set<std::string> ids;
  for (const std::string& line : carbon_testing::readNib(std::string(reinterpret_cast<const char*>(data), size))) {
    if (line.compare(0, 12, "window name=") == 0) {
      std::size_t at = 12;
      quotedLength(line, at);
      at += 7;  // " title="
      if (quotedLength(line, at) > 255) __builtin_trap();
      ids.clear();
      continue;
    }
    char id[64];
    int x, y, width, height;
    if (std::sscanf(line.c_str(), "control %63s kind=%*s x=%d y=%d width=%d height=%d", id, &x, &y, &width, &height) != 5)
      continue;
    if (!ids.insert(id).second) __builtin_trap();
    if (width < 1 || height < 1 || x < 0 || y < 0) __builtin_trap();
    // Four printable characters, none of them a space, quote, backslash or colon.
    if (std::string(id).find(':') != 4) __builtin_trap();
  }
  return 0;
}
