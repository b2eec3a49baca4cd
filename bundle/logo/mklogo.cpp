// Draws the updater's logo, FWMERILOLogo.png: the maker's name in amber
// block letters on a dark blue badge with an amber stripe. Drawn on a
// grid of 41 x 10 cells, four pixels each, so that a terminal showing it
// at one cell per half block gets it crisp.
#include <png.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr int kGridW = 41, kGridH = 10, kScale = 4;

// 5 x 7 letters, one string per row, '#' lit.
struct Glyph {
  char letter;
  const char* rows[7];
};
const Glyph kGlyphs[] = {
    {'M', {"#...#", "##.##", "#.#.#", "#.#.#", "#...#", "#...#", "#...#"}},
    {'E', {"#####", "#....", "#....", "####.", "#....", "#....", "#####"}},
    {'R', {"####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"}},
    {'I', {".###.", "..#..", "..#..", "..#..", "..#..", "..#..", ".###."}},
    {'L', {"#....", "#....", "#....", "#....", "#....", "#....", "#####"}},
    {'O', {".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
};

const Glyph* glyphOf(char c) {
  for (const Glyph& g : kGlyphs)
    if (g.letter == c) return &g;
  return nullptr;
}

struct Rgba {
  unsigned char r, g, b, a;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.png\n", argv[0]);
    return 2;
  }
  std::vector<Rgba> grid(kGridW * kGridH);
  for (int y = 0; y < kGridH; ++y) {
    for (int x = 0; x < kGridW; ++x) {
      bool corner = (x == 0 || x == kGridW - 1) && (y == 0 || y == kGridH - 1);
      // A gentle top-to-bottom shade of the badge.
      unsigned char shade = static_cast<unsigned char>(30 - y * 2);
      Rgba c = y == kGridH - 1 ? Rgba{242, 150, 5, 255} : Rgba{shade, static_cast<unsigned char>(58 - y * 2), 107, 255};
      grid[y * kGridW + x] = corner ? Rgba{0, 0, 0, 0} : c;
    }
  }
  const char* name = "MERILO";
  for (int i = 0; name[i]; ++i) {
    const Glyph* g = glyphOf(name[i]);
    for (int row = 0; row < 7; ++row)
      for (int col = 0; col < 5; ++col)
        if (g->rows[row][col] == '#') grid[(1 + row) * kGridW + 3 + i * 6 + col] = Rgba{242, 183, 5, 255};
  }
  const int w = kGridW * kScale, h = kGridH * kScale;
  std::vector<Rgba> pixels(w * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) pixels[y * w + x] = grid[(y / kScale) * kGridW + x / kScale];

  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = w;
  image.height = h;
  image.format = PNG_FORMAT_RGBA;
  if (!png_image_write_to_file(&image, argv[1], 0, pixels.data(), 0, nullptr)) {
    std::fprintf(stderr, "%s: %s\n", argv[1], image.message);
    return 1;
  }
  return 0;
}
