// Bytes as hex text and back, the way the simulator's trace writes them:
// two upper-case digits per byte, nothing between.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kv30test {

std::string hexBytes(const void* data, size_t size);
inline std::string hexBytes(const std::vector<uint8_t>& bytes) { return hexBytes(bytes.data(), bytes.size()); }
// Spaces are skipped, so that tables can group digits; an odd or bad digit fails the test.
std::vector<uint8_t> fromHex(const std::string& text);

}  // namespace kv30test
