// kv30-mkimage: writes the bundle's firmware resource, the 8-byte version
// header followed by a 6144-byte image in the simulator's format.
#include <cstdio>
#include <string>

#include "sim/device/Image.h"
#include "sim/device/OutputFile.h"

// Exit status is 0 when the file is written, 1 when writing fails and 2 for wrong usage.
int main(int argc, char** argv) {
  std::string header, output;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // An option that comes last without its value fails the i + 1 test and ends up in the else
    // branch.
    if (a == "--header" && i + 1 < argc) header = argv[++i];
    else if (a == "-o" && i + 1 < argc) output = argv[++i];
    else if (a == "--help" || a == "-h") {
      std::puts("usage: kv30-mkimage --header HEADER -o FILE\n"
                "Writes HEADER (7 digits and a build character, e.g. 1014000A) and a\n"
                "6144-byte firmware image that reports that version.");
      return 0;
    } else {
      // Clearing the header makes parseHeader refuse it below, so a bad argument takes the same
      // usage exit as a missing one.
      header.clear();
      break;
    }
  }
  auto version = kv30sim::parseHeader(header);
  if (!version || output.empty()) {
    std::fputs("usage: kv30-mkimage --header HEADER -o FILE\n", stderr);
    return 2;
  }
  std::vector<uint8_t> resource = kv30sim::makeResource(*version);
  std::string error = kv30sim::writeOutputFile(output, resource.data(), resource.size());
  // An empty string from writeOutputFile means success.
  if (!error.empty()) {
    std::fprintf(stderr, "kv30-mkimage: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
