/*
 * Converts a version between three forms: the fixed eight-character header, dotted text such as
 * "1.02b15", and a 32-bit packed number. Both text parsers go through parseParts, which takes the
 * limits for major and build as arguments because the firmware and driver forms allow different
 * ranges. Parsing reports bad input as an empty optional. In the other direction,
 * driverVersionText unpacks into a FirmwareVersion so that versionText does the formatting for
 * both kinds.
 */
#include "sim/device/Version.h"

#include <cctype>
#include <cstdio>


namespace kv30sim {
namespace {

const char* stageSuffix(unsigned release) {
  switch (release) {
    case 1: return "a";
    case 2: return "b";
    case 3: return "rc";
    default: return "d";
  }
}

// The length is tested first, so the loop never indexes past the end of s.
bool allDigits(const std::string& s, size_t from, size_t count) {
  if (s.size() < from + count) return false;
  for (size_t i = from; i < from + count; ++i)
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
  return true;
}

// Reads "M.mm" and an optional stage suffix with a build number.
struct Parts {
  unsigned major, minor, release, build;
};
std::optional<Parts> parseParts(const std::string& text, unsigned maxMajor, unsigned maxBuild) {
  size_t dot = text.find('.');
  // Three digits at most before the dot keeps std::stoul from overflowing or throwing; maxMajor
  // narrows the value afterwards.
  if (dot == std::string::npos || dot == 0 || dot > 3 || !allDigits(text, 0, dot)) return std::nullopt;
  if (!allDigits(text, dot + 1, 2)) return std::nullopt;
  // Without a suffix the version counts as final: "1.01" gives major 1, minor 1, release 4, build
  // 0.
  Parts p{static_cast<unsigned>(std::stoul(text.substr(0, dot))),
          static_cast<unsigned>(std::stoul(text.substr(dot + 1, 2))), 4, 0};
  if (p.major > maxMajor) return std::nullopt;
  std::string rest = text.substr(dot + 3);
  if (rest.empty()) return p;
  // Splits the rest at its first digit, so "rc1" becomes "rc" and "1". A suffix without a number
  // ("1.02b") and a third minor digit ("1.021") are both refused here.
  size_t digits = rest.find_first_of("0123456789");
  if (digits == std::string::npos || digits == 0) return std::nullopt;
  std::string suffix = rest.substr(0, digits);
  if (suffix == "d") p.release = 0;
  else if (suffix == "a") p.release = 1;
  else if (suffix == "b") p.release = 2;
  else if (suffix == "rc") p.release = 3;
  else return std::nullopt;
  std::string number = rest.substr(digits);
  // Also refuses trailing characters, as in "1.02b15x".
  if (number.size() > 3 || !allDigits(number, 0, number.size())) return std::nullopt;
  p.build = static_cast<unsigned>(std::stoul(number));
  if (p.build > maxBuild) return std::nullopt;
  return p;
}

}  // namespace

std::optional<FirmwareVersion> parseHeader(const std::string& header) {
  // Only the first seven characters must be digits; the eighth is taken as whatever byte it is.
  if (header.size() != kHeaderSize || !allDigits(header, 0, 7)) return std::nullopt;
  FirmwareVersion v;
  v.major = static_cast<uint8_t>(header[0] - '0');
  v.minor = static_cast<uint8_t>((header[1] - '0') * 10 + (header[2] - '0'));
  v.release = static_cast<uint8_t>(header[3] - '0');
  v.build = static_cast<uint16_t>((header[4] - '0') * 100 + (header[5] - '0') * 10 + (header[6] - '0'));
  v.buildChar = static_cast<uint8_t>(header[7]);
  return v;
}

std::string headerText(const FirmwareVersion& v) {
  char buf[16];
  // The remainders hold each field to its width, 1 + 2 + 1 + 3 digits, so the build character
  // always lands in eighth place.
  std::snprintf(buf, sizeof buf, "%u%02u%u%03u", v.major % 10u, v.minor % 100u, v.release % 10u,
                v.build % 1000u);
  return std::string(buf) + static_cast<char>(v.buildChar);
}

std::optional<FirmwareVersion> parseVersionText(const std::string& text, FirmwareVersion base) {
  auto p = parseParts(text, 9, 999);
  if (!p) return std::nullopt;
  base.major = static_cast<uint8_t>(p->major);
  base.minor = static_cast<uint8_t>(p->minor);
  base.release = static_cast<uint8_t>(p->release);
  base.build = static_cast<uint16_t>(p->build);
  return base;
}

std::string versionText(const FirmwareVersion& v) {
  char buf[32];
  // A final version is written without its build number, so reading the text back gives build 0.
  if (v.release == 4)
    std::snprintf(buf, sizeof buf, "%u.%02u", v.major, v.minor);
  else
    std::snprintf(buf, sizeof buf, "%u.%02u%s%u", v.major, v.minor, stageSuffix(v.release), v.build);
  return buf;
}

std::optional<uint32_t> parseDriverVersion(const std::string& text) {
  auto p = parseParts(text, 255, 255);
  if (!p) return std::nullopt;
  // The limits passed above keep each field within its byte, so none spills into the next:
  // "1.02b15" packs to 0x0102020F.
  return (p->major << 24) | (p->minor << 16) | (p->release << 8) | p->build;
}

std::string driverVersionText(uint32_t packed) {
  // Each cast keeps the low byte of the shifted value, which drops the fields above it.
  FirmwareVersion v;
  v.major = static_cast<uint8_t>(packed >> 24);
  v.minor = static_cast<uint8_t>(packed >> 16);
  v.release = static_cast<uint8_t>(packed >> 8);
  v.build = static_cast<uint8_t>(packed);
  return versionText(v);
}

}  // namespace kv30sim
