// ncurses drawing of a window: frame and title, controls laid out from
// their nib bounds at 8 x 16 pixels a cell (squeezed when the terminal is
// smaller), the logo in colour, and the program's own output underneath.
#include "TerminalDraw.h"

#include <curses.h>

#include <algorithm>
#include <cctype>
#include <clocale>
#include <cmath>
#include <cstring>
#include <langinfo.h>

#include "LogCapture.h"
#include "NibFile.h"

namespace carbon {
namespace {

// Draws one frame of a window snapshot and the program's output on the curses screen. The
// constructor asks for the character set and the colours, so the locale must be set and curses
// started before a Painter is made. draw works out how far to squeeze the window, gives each
// visible control a box, lets long texts grow, and only then draws the controls, followed by the
// log. It also fills the list of button positions. Colour pairs and the scaled image are kept from
// frame to frame.
const char* const kHelp = " Tab/arrows: move  Enter/Space: press  q/Esc: close ";

// Rounds down once, after squeezing: 100 pixels at 8 a cell and a squeeze of 0.5 are 6.25, so 6
// cells.
int scaled(int pixels, int cell, double squeeze) {
  return static_cast<int>(std::floor(pixels / static_cast<double>(cell) * squeeze));
}

// Pieces of text that fit a width, broken at spaces where it can.
std::vector<std::string> wrap(const std::string& text, int width) {
  std::vector<std::string> lines;
  std::string line;
  auto flush = [&] {
    lines.push_back(line);
    line.clear();
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r') {
      // CR LF counts as one break; a lone CR, the classic Mac line end, is a break too.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
      flush();
      continue;
    }
    if (c == '\n') {
      flush();
      continue;
    }
    line += static_cast<unsigned char>(c) < ' ' ? ' ' : c;
    if (static_cast<int>(line.size()) > width) {
      // The search includes the position at width, so a word that just fills the line stays whole:
      // "hello world" at width 5 gives "hello" and "world". Without a space the line is cut at
      // width. A space at position 0 does not count, since breaking there would give an empty
      // line.
      std::size_t space = line.rfind(' ', static_cast<std::size_t>(width));
      std::size_t cut = space != std::string::npos && space > 0 ? space : static_cast<std::size_t>(width);
      std::string rest = line.substr(cut + (space != std::string::npos && space > 0 ? 1 : 0));
      line.resize(cut);
      flush();
      line = rest;
    }
  }
  // Empty text still gives one empty line, while a line break at the very end adds none.
  if (!line.empty() || lines.empty()) flush();
  return lines;
}

}  // namespace

Painter::Painter() {
  unicode_ = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
  if (has_colors() && start_color() == OK) {
    // Lets init_pair take -1 for the terminal's own colour, which drawImage and drawLog use.
    use_default_colors();
    colour_ = true;
    // COLORS has its value only after start_color.
    colours_ = COLORS;
  }
}

Painter::~Painter() {
  if (cachedImage_) CFRelease(cachedImage_);
}

short Painter::colourOf(const Pixel& p) {
  if (colours_ >= 256) {
    // Rounds 0..255 to the six steps of the colour cube: 127 gives 2, 128 gives 3. Pure red
    // becomes 16 + 36 * 5 = 196.
    auto level = [](uint8_t v) { return (v * 5 + 127) / 255; };
    int r = level(p.r), g = level(p.g), b = level(p.b);
    int cube = 16 + 36 * r + 6 * g + b;
    // The grey ramp is finer than the cube's greys.
    if (r == g && g == b) {
      int grey = (p.r + p.g + p.b) / 3;
      // Mid grey 128 gives 232 + 12 = 244. Values near black and white stay with the cube, which
      // has both exactly; min holds 243 to 246 at the last grey, 255.
      if (grey > 4 && grey < 247) return static_cast<short>(232 + std::min(23, (grey - 3) / 10));
    }
    return static_cast<short>(cube);
  }
  int bright = (p.r + p.g + p.b) / 3 > 170;
  // Bits in the order of the curses colours: red 1, green 2, blue 4. A light grey of 200 gives 7,
  // and 15 where bright colours exist.
  int index = (p.r > 100 ? 1 : 0) | (p.g > 100 ? 2 : 0) | (p.b > 100 ? 4 : 0);
  return static_cast<short>(colours_ >= 16 && bright ? index + 8 : index);
}

short Painter::pairOf(short fg, short bg) {
  auto key = std::make_pair(fg, bg);
  auto it = pairs_.find(key);
  if (it != pairs_.end()) return it->second;
  // Pair 0 is the terminal's default and cannot be redefined, so numbers start at 1. Pairs are
  // never given back, which lets the map's size supply the next number.
  int next = static_cast<int>(pairs_.size()) + 1;
  // With the table full, new colour combinations fall back to the default pair and drawing goes
  // on.
  if (next >= std::min(COLOR_PAIRS, 32767)) return 0;
  init_pair(static_cast<short>(next), fg, bg);
  pairs_.emplace(key, static_cast<short>(next));
  return static_cast<short>(next);
}

void Painter::draw(const WindowSnapshot* window, const std::deque<std::string>& log,
                   std::pair<uint32_t, int32_t> focus, std::vector<ButtonSpot>& spots) {
  spots.clear();
  // erase only blanks curses' own copy of the screen; doupdate later sends just the cells that
  // differ. clear would force a full repaint each time.
  erase();
  int logTop = 0;
  if (window && window->visible) {
    int wantW = std::max(1, (window->bounds.width + kCellWidth - 1) / kCellWidth);
    int wantH = std::max(1, (window->bounds.height + kCellHeight - 1) / kCellHeight);
    double squeezeX = std::min(1.0, (COLS - 2) / static_cast<double>(wantW));
    // The output area keeps its rule and at least its last line.
    int outputRows = log.empty() ? 0 : 2;
    // Two rows go to the frame. With 24 lines, a log and a window 40 rows high, 20 rows remain and
    // the squeeze is 0.5; the frame then ends at row 21, the rule takes row 22 and one line of
    // output fits on row 23.
    double squeezeY = std::min(1.0, (LINES - 2 - outputRows) / static_cast<double>(wantH));
    int innerW = std::max(1, static_cast<int>(wantW * squeezeX));
    int innerH = std::max(1, static_cast<int>(wantH * squeezeY));
    attr_set(A_NORMAL, 0, nullptr);
    // A subwindow shares its cells with stdscr, so the box stays after delwin. subwin gives null
    // when the frame does not fit the screen, and the rest is then drawn without it.
    WINDOW* frame = subwin(stdscr, innerH + 2, innerW + 2, 0, 0);
    if (frame) {
      box(frame, 0, 0);
      delwin(frame);
    }
    std::string title = " " + window->title + " ";
    // curses would act on a line break or tab in the title and move the cursor out of the top
    // border.
    for (char& c : title)
      if (static_cast<unsigned char>(c) < ' ') c = ' ';
    if (static_cast<int>(title.size()) > innerW) title.resize(static_cast<std::size_t>(std::max(0, innerW)));
    attr_set(A_BOLD, 0, nullptr);
    mvaddnstr(0, 1 + (innerW - static_cast<int>(title.size())) / 2, title.c_str(), static_cast<int>(title.size()));
    attr_set(A_DIM, 0, nullptr);
    if (static_cast<int>(std::strlen(kHelp)) <= innerW) mvaddstr(innerH + 1, 2, kHelp);
    attr_set(A_NORMAL, 0, nullptr);
    // Every box is placed before anything is drawn, because a text can only grow once the places
    // of all other controls are known.
    std::vector<std::pair<const ControlState*, Box>> laid;
    for (const ControlState& c : window->controls) {
      if (!c.visible) continue;
      // The 1 added to row and column steps over the frame. A control squeezed to nothing still
      // gets one cell.
      Box b{1 + scaled(c.bounds.y, kCellHeight, squeezeY), 1 + scaled(c.bounds.x, kCellWidth, squeezeX),
            std::max(1, scaled(c.bounds.width, kCellWidth, squeezeX)),
            std::max(1, scaled(c.bounds.height, kCellHeight, squeezeY))};
      // Cuts the box at the frame's inner edge. A control that starts beyond it ends up with no
      // width or height, so it is left out and gets no button spot.
      b.width = std::min(b.width, innerW + 1 - b.col);
      b.height = std::min(b.height, innerH + 1 - b.row);
      if (b.width > 0 && b.height > 0) laid.push_back({&c, b});
    }
    // The boxes are changed in place, so a later text sees the rows an earlier one has taken and
    // the two cannot claim the same row.
    for (auto& [c, b] : laid)
      if (c->kind == ControlKind::StaticText) growOverFreeRows(b, wrap(c->text, b.width).size(), laid, innerH);
    for (const auto& [c, b] : laid) drawControl(*c, b, c->signature == focus.first && c->id == focus.second, spots);
    logTop = innerH + 2;
  } else {
    attr_set(A_DIM, 0, nullptr);
    mvaddstr(0, 0, "(the window is closed)");
    attr_set(A_NORMAL, 0, nullptr);
    logTop = 1;
  }
  drawLog(log, logTop);
  wnoutrefresh(stdscr);
  doupdate();
}

void Painter::drawControl(const ControlState& c, const Box& box, bool focused, std::vector<ButtonSpot>& spots) {
  switch (c.kind) {
    case ControlKind::StaticText:
      drawText(c.text, box, A_NORMAL);
      break;
    case ControlKind::PushButton: {
      std::string label = "[ " + c.text + (c.key ? std::string(" (") + c.key + ")" : std::string()) + " ]";
      // Squeezed, the key goes before the title is cut.
      if (static_cast<int>(label.size()) > box.width) label = "[ " + c.text + " ]";
      if (static_cast<int>(label.size()) > box.width) label.resize(static_cast<std::size_t>(box.width));
      int row = box.row + (box.height - 1) / 2;
      int col = box.col + (box.width - static_cast<int>(label.size())) / 2;
      // Disabled wins over focused: such a button is dim even if the focus still names it.
      attr_t attrs = !c.enabled ? A_DIM : focused ? (A_REVERSE | A_BOLD) : A_BOLD;
      attr_set(attrs, 0, nullptr);
      mvaddnstr(row, col, label.c_str(), static_cast<int>(label.size()));
      attr_set(A_NORMAL, 0, nullptr);
      // The spot covers the label as drawn, not the whole box. Disabled buttons get none.
      if (c.enabled) spots.push_back({c.signature, c.id, row, col, static_cast<int>(label.size())});
      break;
    }
    case ControlKind::ProgressBar:
      drawProgress(c, box);
      break;
    case ControlKind::PopupButton:
      drawText("[ " + c.text + " v ]", box, c.enabled ? A_NORMAL : A_DIM);
      break;
    case ControlKind::ImageView:
      drawImage(c, box);
      break;
  }
}

// A text longer than its box takes the rows under it, then over it, that
// no other control uses: on a small terminal the whole status stays readable.
void Painter::growOverFreeRows(Box& box, std::size_t lines,
                               const std::vector<std::pair<const ControlState*, Box>>& laid, int lastRow) {
  // Row 0 and the row after lastRow belong to the frame. Another box blocks a row only if it also
  // overlaps in columns, so a text may grow beside a button. The box itself is recognised by its
  // address, so laid must hold the very object passed in.
  auto free = [&](int row) {
    if (row < 1 || row > lastRow) return false;
    for (const auto& entry : laid) {
      const Box& o = entry.second;
      if (&o == &box) continue;
      if (row >= o.row && row < o.row + o.height && o.col < box.col + box.width && box.col < o.col + o.width)
        return false;
    }
    return true;
  };
  while (static_cast<std::size_t>(box.height) < lines && free(box.row + box.height)) ++box.height;
  // Growing upwards moves the box's start. A text of 3 lines at row 5, with row 7 taken, first
  // gets row 6 and then row 4.
  while (static_cast<std::size_t>(box.height) < lines && free(box.row - 1)) {
    --box.row;
    ++box.height;
  }
}

void Painter::drawText(const std::string& text, const Box& box, int attrs) {
  attr_set(static_cast<attr_t>(attrs), 0, nullptr);
  std::vector<std::string> lines = wrap(text, box.width);
  for (int i = 0; i < box.height && i < static_cast<int>(lines.size()); ++i)
    mvaddnstr(box.row + i, box.col, lines[static_cast<std::size_t>(i)].c_str(), box.width);
  attr_set(A_NORMAL, 0, nullptr);
}

void Painter::drawProgress(const ControlState& c, const Box& box) {
  int span = c.maximum - c.minimum;
  // An empty or reversed range shows 0 percent and avoids a division by zero. The int16_t values
  // are widened to int, so the product cannot overflow.
  int percent = span > 0 ? std::clamp((c.value - c.minimum) * 100 / span, 0, 100) : 0;
  char tail[8];
  std::snprintf(tail, sizeof tail, " %3d%%", percent);
  // The tail is always 5 characters, since percent stays within 0..100. A box of 20 leaves a bar
  // of 13, of which 25 percent fills 3.
  int barW = box.width - static_cast<int>(std::strlen(tail)) - 2;
  int row = box.row + (box.height - 1) / 2;
  // Too narrow for a bar: only the percentage is shown, without its leading space.
  if (barW < 1) {
    mvaddnstr(row, box.col, tail + 1, box.width);
    return;
  }
  int filled = barW * percent / 100;
  std::string bar = "[" + std::string(static_cast<std::size_t>(filled), '#') +
                    std::string(static_cast<std::size_t>(barW - filled), '.') + "]" + tail;
  mvaddnstr(row, box.col, bar.c_str(), box.width);
}

void Painter::drawImage(const ControlState& c, const Box& box) {
  if (!c.image) return;
  // Half blocks need two colours in one cell as well as the glyphs, so a UTF-8 terminal without
  // colour gets one pixel per cell.
  bool halves = unicode_ && colour_;
  int pixelsH = halves ? box.height * 2 : box.height;
  // Scaling is repeated only when the image, the size or the way it is shown has changed. The
  // unscaled pixels are kept apart in source_, so a resized terminal or a fade does not read the
  // image again.
  if (c.image != cachedImage_ || cachedW_ != box.width || cachedH_ != pixelsH || cachedAlpha_ != c.alpha ||
      cachedOpaque_ != c.opaque) {
    if (c.image != cachedImage_) {
      // Held so that a freed image's address cannot pass for it later.
      CFRetain(c.image);
      if (cachedImage_) CFRelease(cachedImage_);
      cachedImage_ = c.image;
      source_ = rasterOf(c.image);
    }
    // Half a cell is about square, a whole cell about twice as tall as wide.
    cached_ = fitImage(source_, box.width, pixelsH, halves ? 1.0 : 2.0, c.alpha, c.opaque);
    cachedW_ = box.width;
    cachedH_ = pixelsH;
    cachedAlpha_ = c.alpha;
    cachedOpaque_ = c.opaque;
  }
  const Raster& r = cached_;
  if (r.width == 0) return;
  // A cell cannot be partly transparent, so pixels under half opacity are left out and the
  // background stays.
  auto shown = [](const Pixel& p) { return p.a >= 128; };
  for (int row = 0; row < box.height; ++row) {
    for (int col = 0; col < box.width; ++col) {
      if (halves) {
        const Pixel& top = r.at(col, row * 2);
        const Pixel& bottom = r.at(col, row * 2 + 1);
        if (!shown(top) && !shown(bottom)) continue;
        // With both pixels shown, the upper half block takes the top colour as foreground and the
        // bottom one as background. With one shown, its own half is drawn and -1 keeps the
        // terminal's background for the other.
        const wchar_t* glyph = shown(top) ? L"\u2580" : L"\u2584";
        short fg = colourOf(shown(top) ? top : bottom);
        short bg = shown(top) && shown(bottom) ? colourOf(bottom) : -1;
        attr_set(A_NORMAL, pairOf(fg, bg), nullptr);
        mvaddwstr(box.row + row, box.col + col, glyph);
      } else if (colour_) {
        const Pixel& p = r.at(col, row);
        if (!shown(p)) continue;
        attr_set(A_NORMAL, pairOf(-1, colourOf(p)), nullptr);
        mvaddch(box.row + row, box.col + col, ' ');
      } else {
        const Pixel& p = r.at(col, row);
        if (!shown(p)) continue;
        static const char ramp[] = " .:-=+*#%@";
        // The weights add up to 10, so lum stays within 0..255 and the index within the ramp's
        // 0..9. A grey of 128 gives index 4, '='.
        int lum = (p.r * 3 + p.g * 6 + p.b) / 10;
        mvaddch(box.row + row, box.col + col, static_cast<chtype>(ramp[lum * 9 / 255]));
      }
    }
  }
  attr_set(A_NORMAL, 0, nullptr);
}

void Painter::drawLog(const std::deque<std::string>& log, int top) {
  // One row goes to the rule above the output.
  int rows = LINES - top - 1;
  if (rows < 1 || log.empty()) return;
  attr_set(A_DIM, 0, nullptr);
  mvhline(top, 0, ACS_HLINE, COLS);
  mvaddstr(top, 2, " output ");
  attr_set(A_NORMAL, 0, nullptr);
  std::size_t first = log.size() > static_cast<std::size_t>(rows) ? log.size() - static_cast<std::size_t>(rows) : 0;
  // The last failure stays on the first row once newer lines push it out,
  // so that the reason of a failed update is the first thing seen here.
  std::size_t failure = log.size();
  // Searches from the newest line back. If there is no failure, the index stays at log.size(),
  // which is never below first, so the test further down fails.
  for (std::size_t i = log.size(); i-- > 0;)
    if (reportsFailure(log[i])) {
      failure = i;
      break;
    }
  std::vector<std::size_t> shown;
  if (failure < first && rows >= 2) {
    shown.push_back(failure);
    ++first;
  }
  for (std::size_t i = first; i < log.size(); ++i) shown.push_back(i);
  attr_t failed = colour_ ? A_BOLD | static_cast<attr_t>(COLOR_PAIR(pairOf(COLOR_RED, -1))) : A_STANDOUT;
  for (std::size_t row = 0; row < shown.size(); ++row) {
    // A copy, so the captured log keeps its control characters while the screen gets spaces.
    std::string line = log[shown[row]];
    for (char& c : line)
      if (static_cast<unsigned char>(c) < ' ') c = ' ';
    attrset(reportsFailure(line) ? failed : A_NORMAL);
    // Cut at the screen's width, as a wrapped line would run into the next row.
    mvaddnstr(top + 1 + static_cast<int>(row), 0, line.c_str(), COLS);
  }
  attrset(A_NORMAL);
}

}  // namespace carbon
