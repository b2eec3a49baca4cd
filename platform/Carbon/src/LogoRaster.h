// Scales an image down to the cells of a terminal: each cell shows one
// pixel, or two stacked ones with a half block.
#pragma once

#include <cstdint>
#include <vector>

#include "Model.h"

namespace carbon {

struct Pixel {
  uint8_t r = 0, g = 0, b = 0, a = 0;
};

struct Raster {
  int width = 0;
  int height = 0;
  std::vector<Pixel> pixels;  // row by row
  const Pixel& at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

// The image scaled to fit width x height target pixels, keeping its shape
// for target pixels `aspect` times taller than wide, centred on a clear
// background. alpha scales every pixel's own; an opaque view shows clear
// pixels as black.
Raster fitImage(const Raster& image, int width, int height, double aspect, float alpha, bool opaque);

// The image's pixels as 8-bit RGBA; empty when it has none.
Raster rasterOf(CGImageRef image);

}  // namespace carbon
