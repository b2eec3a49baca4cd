// Draws one window snapshot, and the log area under it, on the current
// ncurses screen. Kept apart from the terminal front's input and signals so
// that it can be measured on a screen of its own.
#pragma once

#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "LogoRaster.h"
#include "Model.h"

namespace carbon {

// Where a push button was drawn, for focus and mouse clicks.
struct ButtonSpot {
  uint32_t signature;
  int32_t id;
  int row, col, width;
};

// Pixels of a nib's bounds per terminal cell.
constexpr int kCellWidth = 8;
constexpr int kCellHeight = 16;

class Painter {
 public:
  // After the screen is set up: picks colours and half blocks as it can.
  Painter();
  ~Painter();
  Painter(const Painter&) = delete;
  Painter& operator=(const Painter&) = delete;
  // window may be null (no window shown). focus names the focused button.
  void draw(const WindowSnapshot* window, const std::deque<std::string>& log,
            std::pair<uint32_t, int32_t> focus, std::vector<ButtonSpot>& spots);

 private:
  struct Box {
    int row, col, width, height;
  };
  void drawControl(const ControlState& c, const Box& box, bool focused, std::vector<ButtonSpot>& spots);
  void growOverFreeRows(Box& box, std::size_t lines, const std::vector<std::pair<const ControlState*, Box>>& laid,
                        int lastRow);
  void drawText(const std::string& text, const Box& box, int attrs);
  void drawProgress(const ControlState& c, const Box& box);
  void drawImage(const ControlState& c, const Box& box);
  void drawLog(const std::deque<std::string>& log, int top);
  short colourOf(const Pixel& p);
  short pairOf(short fg, short bg);

  bool colour_ = false;
  bool unicode_ = false;
  int colours_ = 0;
  std::map<std::pair<short, short>, short> pairs_;
  // The last logo drawn, scaled: redrawing the same one costs a copy.
  CGImageRef cachedImage_ = nullptr;
  int cachedW_ = 0, cachedH_ = 0;
  float cachedAlpha_ = -1;
  bool cachedOpaque_ = false;
  Raster cached_;
  Raster source_;
};

}  // namespace carbon
