/*
 * Turns bytes into upper-case hex text and back; fromHex drops spaces, takes the digits in pairs,
 * and answers bad text with a test failure and an empty vector.
 */
#include "Hex.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>

namespace kv30test {

std::string hexBytes(const void* data, size_t size) {
  std::string s;
  // Two digits and the null that snprintf adds.
  char two[3];
  for (size_t i = 0; i < size; ++i) {
    std::snprintf(two, sizeof two, "%02X", static_cast<const unsigned char*>(data)[i]);
    s += two;
  }
  return s;
}

std::vector<uint8_t> fromHex(const std::string& text) {
  std::string digits;
  for (char c : text)
    if (c != ' ') digits += c;
  std::vector<uint8_t> bytes;
  if (digits.size() % 2 != 0) {
    ADD_FAILURE() << "odd number of hex digits: " << text;
    return bytes;
  }
  for (size_t i = 0; i < digits.size(); i += 2) {
    // Checked first because stoul would read "4G" as 4 and throw on "G4".
    if (!std::isxdigit(static_cast<unsigned char>(digits[i])) ||
        !std::isxdigit(static_cast<unsigned char>(digits[i + 1]))) {
      ADD_FAILURE() << "not hex: " << text;
      return {};
    }
    bytes.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

}  // namespace kv30test
