// Box-filter scaling with premultiplied alpha, so that a transparent
// border does not darken the edges of the logo.
#include "LogoRaster.h"

#include <algorithm>
#include <cmath>

namespace carbon {

// Scales an image to fit a target grid, centred with its proportions kept, and reads a CGImage
// into the Raster form that this works on. fitImage averages the box of source pixels behind each
// target pixel, weighting colour by alpha. rasterOf answers an empty Raster for an image it can't
// read, and fitImage turns that into a target of default pixels, so the two can be chained without
// a check between them.
Raster fitImage(const Raster& image, int width, int height, double aspect, float alpha, bool opaque) {
  Raster out;
  if (width <= 0 || height <= 0) return out;
  out.width = width;
  out.height = height;
  out.pixels.assign(static_cast<std::size_t>(width) * height, Pixel{});
  if (image.width <= 0 || image.height <= 0) return out;
  // Source pixels per target pixel, the same both ways once the target's
  // shape is counted.
  double scale = std::max(image.width / static_cast<double>(width), image.height * 1.0 / (height * aspect));
  // aspect is the height of a target pixel in units of its width. A 100x50 image on a 20x10 grid
  // with aspect 2 has scale max(5, 2.5) = 5, so step is 5 and stepY 10; it covers 20 by 5 pixels,
  // starting at row 2.
  double step = scale, stepY = scale * aspect;
  int usedW = std::clamp(static_cast<int>(std::lround(image.width / step)), 1, width);
  int usedH = std::clamp(static_cast<int>(std::lround(image.height / stepY)), 1, height);
  int left = (width - usedW) / 2, top = (height - usedH) / 2;
  for (int ty = 0; ty < usedH; ++ty) {
    // At least one source row even when enlarging, where both ends of the box may round down to
    // the same row.
    int y0 = static_cast<int>(ty * stepY), y1 = std::max(y0 + 1, static_cast<int>((ty + 1) * stepY));
    y1 = std::min(y1, image.height);
    for (int tx = 0; tx < usedW; ++tx) {
      int x0 = static_cast<int>(tx * step), x1 = std::max(x0 + 1, static_cast<int>((tx + 1) * step));
      x1 = std::min(x1, image.width);
      double r = 0, g = 0, b = 0, a = 0;
      int n = 0;
      for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x, ++n) {
          const Pixel& p = image.at(x, y);
          double pa = p.a / 255.0;
          r += p.r * pa;
          g += p.g * pa;
          b += p.b * pa;
          a += pa;
        }
      }
      Pixel& o = out.pixels[static_cast<std::size_t>(top + ty) * width + left + tx];
      if (n == 0) continue;
      // Alpha is averaged over all n pixels, but colour is divided by the alpha sum alone. A solid
      // pixel with red 200 beside a clear one gives red 200 at coverage 0.5, not red 100. alpha
      // must lie in 0..1, or the casts to uint8_t go out of range.
      double coverage = a / n * alpha;
      if (a > 0) {
        o.r = static_cast<uint8_t>(std::lround(r / a));
        o.g = static_cast<uint8_t>(std::lround(g / a));
        o.b = static_cast<uint8_t>(std::lround(b / a));
      }
      // Opaque output blends onto black instead: that same pixel becomes red 100 with full alpha.
      if (opaque) {
        o.r = static_cast<uint8_t>(std::lround(o.r * coverage));
        o.g = static_cast<uint8_t>(std::lround(o.g * coverage));
        o.b = static_cast<uint8_t>(std::lround(o.b * coverage));
        coverage = 1;
      }
      o.a = static_cast<uint8_t>(std::lround(coverage * 255));
    }
  }
  if (opaque)
    for (Pixel& p : out.pixels) p.a = 255;
  return out;
}

}  // namespace carbon

namespace carbon {

Raster rasterOf(CGImageRef image) {
  Raster r;
  if (!image || CGImageGetBitsPerPixel(image) != 32 || CGImageGetBitsPerComponent(image) != 8) return r;
  std::size_t w = CGImageGetWidth(image), h = CGImageGetHeight(image), stride = CGImageGetBytesPerRow(image);
  CFDataRef data = CGDataProviderCopyData(CGImageGetDataProvider(image));
  if (!data) return r;
  const UInt8* bytes = CFDataGetBytePtr(data);
  // Rows may be padded, so stride can exceed w * 4; the length check keeps the copy loop inside
  // the data.
  if (bytes && stride >= w * 4 && static_cast<std::size_t>(CFDataGetLength(data)) >= stride * h) {
    r.width = static_cast<int>(w);
    r.height = static_cast<int>(h);
    r.pixels.resize(w * h);
    for (std::size_t y = 0; y < h; ++y)
      for (std::size_t x = 0; x < w; ++x) {
        const UInt8* p = bytes + y * stride + x * 4;
        r.pixels[y * w + x] = Pixel{p[0], p[1], p[2], p[3]};
      }
  }
  CFRelease(data);
  return r;
}

}  // namespace carbon
