// A firmware version as the image header writes it and the device reports it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace kv30sim {

// The firmware resource's header: seven digits and a build character.
constexpr size_t kHeaderSize = 8;

struct FirmwareVersion {
  uint8_t major = 1;
  uint8_t minor = 0;    // 0..99
  uint8_t release = 4;  // 0 development, 1 alpha, 2 beta, 3 release candidate, 4 final
  uint16_t build = 0;   // 0..999
  uint8_t buildChar = 'A';

  bool operator==(const FirmwareVersion& o) const {
    return major == o.major && minor == o.minor && release == o.release && build == o.build &&
           buildChar == o.buildChar;
  }
};

// "1014000A": major digit, two minor digits, stage digit, three build digits,
// build character. Every digit must be a digit.
std::optional<FirmwareVersion> parseHeader(const std::string& header);
std::string headerText(const FirmwareVersion& v);

// "1.01", "1.02b15", "2.10rc1", "1.00d0", "1.00a2": the form the driver's
// version text takes. The build character is left as it is in base.
std::optional<FirmwareVersion> parseVersionText(const std::string& text, FirmwareVersion base = {});
std::string versionText(const FirmwareVersion& v);

// The driver's own version, packed major, minor, stage, build from the top byte down.
std::optional<uint32_t> parseDriverVersion(const std::string& text);
std::string driverVersionText(uint32_t packed);

}  // namespace kv30sim
