// Stand-in for CGImage: PNG data decoded with libpng's simplified reader,
// which turns every colour type and depth into 8-bit RGBA and reports
// broken or truncated data as a failure instead of unwinding through us.
#include <CoreGraphics/CGImage.h>
#include <png.h>

#include <cstring>

#include "Objects.h"

namespace {

constexpr png_uint_32 kMaxSide = 4096;
// Deflate expands at most about 1032-fold and a 1-bit pixel becomes 32
// bits, so a header that promises more pixels than that lies; refusing it
// saves a large allocation for data that cannot fill it.
constexpr size_t kMaxGrowth = 1032 * 32;

struct ImageReader {
  png_image image{};
  ImageReader() { image.version = PNG_IMAGE_VERSION; }
  ~ImageReader() { png_image_free(&image); }
};

// libpng stops reading once it has the pixels, so a file cut off after
// them would pass; walk the chunks to the end chunk to catch it.
bool reachesEndChunk(const std::vector<UInt8>& png) {
  size_t at = 8;
  while (png.size() - at >= 12) {
    size_t length = size_t(png[at]) << 24 | size_t(png[at + 1]) << 16 | size_t(png[at + 2]) << 8 | png[at + 3];
    if (std::memcmp(&png[at + 4], "IEND", 4) == 0) return true;
    if (length > png.size() - at - 12) return false;
    at += 12 + length;
  }
  return false;
}

}  // namespace

CFTypeID CGImageGetTypeID(void) {
  static const CFTypeID id = cfrt::registerType();
  return id;
}

CGImageRef CGImageCreateWithPNGDataProvider(CGDataProviderRef source, const CGFloat*, bool,
                                            CGColorRenderingIntent) {
  if (!source) return nullptr;
  const std::vector<UInt8>& png = source->bytes;
  if (png.size() < 8 || png_sig_cmp(png.data(), 0, 8) != 0 || !reachesEndChunk(png)) return nullptr;
  ImageReader reader;
  png_image& image = reader.image;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return nullptr;
  if (image.width == 0 || image.height == 0 || image.width > kMaxSide || image.height > kMaxSide)
    return nullptr;
  image.format = PNG_FORMAT_RGBA;
  if (PNG_IMAGE_SIZE(image) / kMaxGrowth > png.size()) return nullptr;
  std::vector<UInt8> rgba(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr)) return nullptr;
  return new CGOpaqueImage(image.width, image.height, new CGOpaqueDataProvider(std::move(rgba)));
}

size_t CGImageGetWidth(CGImageRef image) { return image ? image->width : 0; }
size_t CGImageGetHeight(CGImageRef image) { return image ? image->height : 0; }
size_t CGImageGetBytesPerRow(CGImageRef image) { return image ? image->width * 4 : 0; }
size_t CGImageGetBitsPerComponent(CGImageRef image) { return image ? 8 : 0; }
size_t CGImageGetBitsPerPixel(CGImageRef image) { return image ? 32 : 0; }

CGDataProviderRef CGImageGetDataProvider(CGImageRef image) { return image ? image->pixels : nullptr; }

CGImageRef CGImageRetain(CGImageRef image) {
  CFRetain(image);
  return image;
}

void CGImageRelease(CGImageRef image) { CFRelease(image); }
