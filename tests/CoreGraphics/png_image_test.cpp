// PNG images through data providers: good images of each colour type
// come out as RGBA, and anything broken gives a null image.
#include <CoreFoundation/CoreFoundation.h>
#include <CoreGraphics/CoreGraphics.h>
#include <gtest/gtest.h>
#include <png.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<UInt8>;

// Encodes pixels given in `format` with libpng's own writer.
Bytes encode(png_uint_32 format, png_uint_32 w, png_uint_32 h, const Bytes& pixels,
             const Bytes& colormap = {}) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.format = format;
  image.width = w;
  image.height = h;
  // The colormap is given as packed RGB triples, so 6 bytes make 2 entries. It stays 0 for formats
  // without a palette.
  image.colormap_entries = static_cast<png_uint_32>(colormap.size() / 3);
  png_alloc_size_t size = 0;
  const void* map = colormap.empty() ? nullptr : colormap.data();
  // With a null buffer libpng only reports the size it needs. The second call then writes for
  // real, and a row stride of 0 means the rows are packed without gaps.
  EXPECT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, map));
  Bytes out(size);
  EXPECT_TRUE(png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, map));
  out.resize(size);
  return out;
}

// Decodes through a CFData provider; empty when no image was made.
Bytes decode(const Bytes& png, size_t* w = nullptr, size_t* h = nullptr) {
  CFDataRef data = CFDataCreate(kCFAllocatorDefault, png.data(), CFIndex(png.size()));
  CGDataProviderRef provider = CGDataProviderCreateWithCFData(data);
  // The provider is still used after this release, so it has to hold its own reference to the
  // data.
  CFRelease(data);
  CGImageRef image = CGImageCreateWithPNGDataProvider(provider, nullptr, true, kCGRenderingIntentDefault);
  CGDataProviderRelease(provider);
  if (!image) return {};
  if (w) *w = CGImageGetWidth(image);
  if (h) *h = CGImageGetHeight(image);
  // Rows must have no padding, because the callers compare the whole buffer with tightly packed
  // RGBA bytes.
  EXPECT_EQ(CGImageGetWidth(image) * 4, CGImageGetBytesPerRow(image));
  // The copied data belongs to this function and must be released, while the provider from the
  // getter is only borrowed.
  CFDataRef pixels = CGDataProviderCopyData(CGImageGetDataProvider(image));
  Bytes out(CFDataGetBytePtr(pixels), CFDataGetBytePtr(pixels) + CFDataGetLength(pixels));
  CFRelease(pixels);
  CGImageRelease(image);
  return out;
}

// Rewrites IHDR's size and its CRC, so that only the promise changes.
Bytes withSize(Bytes png, uint32_t w, uint32_t h) {
  // PNG stores numbers with the high byte first: 5000 is 0x1388 and becomes 00 00 13 88.
  auto put = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) png[at + i] = UInt8(v >> (24 - 8 * i));
  };
  // The 8-byte signature, 4-byte length and 4-byte type put the width at 16 and the height at 20.
  // The CRC follows the 13 data bytes, at 29. It must be computed after both sizes are in place,
  // or the image would be refused for its checksum and not for its size.
  put(16, w);
  put(20, h);
  put(29, uint32_t(crc32(0, png.data() + 12, 17)));  // type and 13 data bytes
  return png;
}

// Colours must come out unmultiplied by alpha: premultiplying would turn 0, 255, 0, 128 into 0,
// 128, 0, 128 and fail the comparison.
const Bytes kRgba = {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0,  // top row
                     10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120};

}  // namespace

// Types without alpha must gain 255, and gray is repeated in all three channels. The palette case
// stores indices 1, 0, so the second entry, 60, 50, 40, comes out first.
TEST(CGImage, DecodesEachColourTypeToRgba) {
  struct Case {
    const char* name;
    Bytes png;
    Bytes expected;
  } cases[] = {
      {"rgba", encode(PNG_FORMAT_RGBA, 3, 2, kRgba), kRgba},
      {"rgb", encode(PNG_FORMAT_RGB, 2, 1, {1, 2, 3, 4, 5, 6}), {1, 2, 3, 255, 4, 5, 6, 255}},
      {"gray", encode(PNG_FORMAT_GRAY, 2, 1, {0, 200}), {0, 0, 0, 255, 200, 200, 200, 255}},
      {"palette", encode(PNG_FORMAT_RGB_COLORMAP, 2, 1, {1, 0}, {9, 8, 7, 60, 50, 40}),
       {60, 50, 40, 255, 9, 8, 7, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    size_t w = 0, h = 0;
    EXPECT_EQ(c.expected, decode(c.png, &w, &h));
    EXPECT_EQ(c.expected.size(), w * h * 4);
  }
}

TEST(CGImage, BrokenDataGivesNoImage) {
  Bytes good = encode(PNG_FORMAT_RGBA, 3, 2, kRgba);
  Bytes badCrc = good;
  // The file ends with the 12-byte IEND chunk, preceded by the 4-byte CRC of IDAT, so 20 bytes
  // from the end is still pixel data. The CRC is left as it was and no longer matches.
  badCrc[good.size() - 20] ^= 0xFF;  // inside IDAT
  std::string gif = "GIF89a\x01\x00\x01\x00";
  // The cuts follow the layout: 8 bytes are the bare signature, 20 stop right after the width, and
  // dropping 12 removes just IEND. The sizes from withSize carry a valid CRC, so the size itself
  // must cause the refusal; 4096 x 4096 would need 64 MiB of RGBA.
  struct Case {
    const char* name;
    Bytes data;
  } cases[] = {
      {"empty", {}},
      {"signature only", Bytes(good.begin(), good.begin() + 8)},
      {"cut in the header", Bytes(good.begin(), good.begin() + 20)},
      {"cut in the pixels", Bytes(good.begin(), good.begin() + good.size() / 2)},
      {"cut before the end chunk", Bytes(good.begin(), good.end() - 12)},
      {"not a PNG", Bytes(gif.begin(), gif.end())},
      {"damaged pixel data", badCrc},
      {"zero width", withSize(good, 0, 2)},
      {"too wide", withSize(good, 5000, 1)},
      {"more pixels than the data can hold", withSize(good, 4096, 4096)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(decode(c.data).empty());
  }
}

TEST(CGImage, ComesFromAFileAndIsACFObject) {
  std::string dir = (std::filesystem::temp_directory_path() / "cg-test-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so dir holds the real name from here on.
  ASSERT_NE(nullptr, mkdtemp(dir.data()));
  std::string file = dir + "/logo.png";
  Bytes png = encode(PNG_FORMAT_RGBA, 3, 2, kRgba);
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the provider opens it.
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), png.size());

  CFStringRef path = CFStringCreateWithCString(kCFAllocatorDefault, file.c_str(), kCFStringEncodingUTF8);
  CFURLRef url = CFURLCreateWithFileSystemPath(kCFAllocatorDefault, path, kCFURLPOSIXPathStyle, false);
  CGDataProviderRef provider = CGDataProviderCreateWithURL(url);
  ASSERT_NE(nullptr, provider);
  CGImageRef image = CGImageCreateWithPNGDataProvider(provider, nullptr, true, kCGRenderingIntentDefault);
  CGDataProviderRelease(provider);
  ASSERT_NE(nullptr, image);
  EXPECT_EQ(3u, CGImageGetWidth(image));
  EXPECT_EQ(2u, CGImageGetHeight(image));
  // CFRetain adds to the reference from creation, giving 2. CFRelease and CGImageRelease then each
  // drop one from the same count.
  CFRetain(image);
  EXPECT_EQ(2, CFGetRetainCount(image));
  CFRelease(image);
  CGImageRelease(image);

  // Something that is not a plain file is refused without waiting on it.
  std::filesystem::remove(file);
  // The FIFO takes the old file's path, so the same url now names it. A plain blocking open for
  // reading would hang here, as there is no writer.
  ASSERT_EQ(0, mkfifo(file.c_str(), 0600));
  EXPECT_EQ(nullptr, CGDataProviderCreateWithURL(url)) << "a FIFO";
  std::filesystem::remove_all(dir);
  EXPECT_EQ(nullptr, CGDataProviderCreateWithURL(url)) << "file is gone";
  EXPECT_EQ(nullptr, CGImageCreateWithPNGDataProvider(nullptr, nullptr, true, kCGRenderingIntentDefault));
  CFRelease(url);
  CFRelease(path);
}
