/*
 * Builds firmware images from a version and reads or rewrites the trailer that holds it. The
 * filler depends on the version alone, so the same version gives the same image each time.
 */
#include "sim/device/Image.h"

#include <string>

namespace kv30sim {

Image makeImage(const FirmwareVersion& v) {
  Image image{};
  uint32_t state = 0x9E3779B9u ^ (uint32_t{v.major} << 24) ^ (uint32_t{v.minor} << 16) ^
                   (uint32_t{v.release} << 8) ^ v.build ^ (uint32_t{v.buildChar} << 12);
  for (size_t i = 0; i < kTrailerOffset; ++i) {
    // The unsigned arithmetic wraps at 32 bits by design. The top byte is taken because the low
    // bits of such a generator repeat after short periods.
    state = state * 1664525u + 1013904223u;
    image[i] = static_cast<uint8_t>(state >> 24);
  }
  setImageVersion(image, v);
  return image;
}

void setImageVersion(Image& image, const FirmwareVersion& v) {
  uint8_t* t = image.data() + kTrailerOffset;
  t[0] = 'K';
  t[1] = 'V';
  t[2] = v.major;
  t[3] = v.minor;
  t[4] = v.release;
  t[5] = static_cast<uint8_t>(v.build & 0xFF);
  t[6] = static_cast<uint8_t>(v.build >> 8);
  t[7] = v.buildChar;
}

std::optional<FirmwareVersion> imageVersion(const Image& image) {
  const uint8_t* t = image.data() + kTrailerOffset;
  if (t[0] != 'K' || t[1] != 'V') return std::nullopt;
  FirmwareVersion v;
  v.major = t[2];
  v.minor = t[3];
  v.release = t[4];
  // Bytes 0x2C, 0x01 give build 300.
  v.build = static_cast<uint16_t>(t[5] | (t[6] << 8));
  v.buildChar = t[7];
  // Out-of-range numbers count as no trailer at all, even when the two letters match.
  if (v.minor > 99 || v.build > 999) return std::nullopt;
  return v;
}

std::vector<uint8_t> makeResource(const FirmwareVersion& v) {
  std::string header = headerText(v);
  Image image = makeImage(v);
  std::vector<uint8_t> out(header.begin(), header.end());
  out.insert(out.end(), image.begin(), image.end());
  return out;
}

}  // namespace kv30sim
