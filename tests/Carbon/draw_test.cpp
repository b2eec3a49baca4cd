// What the terminal front puts on the screen, read back from an ncurses
// screen of 100 x 40 that writes to /dev/null.
#include <curses.h>
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <CarbonTesting.h>

#include "Headless.h"

namespace {

using carbon_test::control;

// The caller owns the returned image and must release it. The path, URL and provider are let go
// here because the image holds what it still needs. A null result is left to the callers, which
// assert on it.
CGImageRef loadLogo() {
  CFStringRef path = CFStringCreateWithCString(nullptr, CARBON_LOGO, kCFStringEncodingUTF8);
  CFURLRef url = CFURLCreateWithFileSystemPath(nullptr, path, kCFURLPOSIXPathStyle, false);
  CGDataProviderRef provider = CGDataProviderCreateWithURL(url);
  CGImageRef image = CGImageCreateWithPNGDataProvider(provider, nullptr, true, kCGRenderingIntentDefault);
  CGDataProviderRelease(provider);
  CFRelease(url);
  CFRelease(path);
  return image;
}

// Positions are in pixels, and the tests count 8 by 16 of them to a screen cell. Buttons 3 and 7
// share one rectangle and 7 is hidden, so drawing it by mistake would cover Update.
const char* const kNib =
    "<nib version=\"1\"><window name=\"W\" title=\"Drawn\" width=\"480\" height=\"160\">"
    "<control kind=\"text\" signature=\"stxt\" id=\"2\" x=\"16\" y=\"16\" width=\"448\" height=\"32\" text=\"Status\"/>"
    "<control kind=\"progress\" signature=\"prgb\" id=\"4\" x=\"16\" y=\"64\" width=\"448\" height=\"16\" maximum=\"96\"/>"
    "<control kind=\"push\" signature=\"push\" id=\"3\" x=\"16\" y=\"112\" width=\"136\" height=\"16\" title=\"Update\" key=\"u\" command=\"flsh\"/>"
    "<control kind=\"push\" signature=\"push\" id=\"7\" x=\"16\" y=\"112\" width=\"136\" height=\"16\" title=\"OK\" hidden=\"true\"/>"
    "<control kind=\"push\" signature=\"push\" id=\"10\" x=\"328\" y=\"112\" width=\"136\" height=\"16\" title=\"Exit\" key=\"x\"/>"
    "</window></nib>";

// Each test gets its own screen and painter: draw() paints a window and keeps the button spots,
// and the other helpers read the cells back from curses.
class Drawing : public testing::Test {
 protected:
  void SetUp() override {
    // The three variables must be set before newterm, which takes the terminal type and the size
    // from them; /dev/null has no size of its own to ask for.
    setenv("TERM", "xterm-256color", 1);
    setenv("LINES", "40", 1);
    setenv("COLUMNS", "100", 1);
    std::setlocale(LC_CTYPE, "C.UTF-8");
    out_ = std::fopen("/dev/null", "w");
    in_ = std::fopen("/dev/null", "r");
    screen_ = newterm(nullptr, out_, in_);
    // The skip leaves SetUp with painter_ still null, and TearDown runs all the same, which is why
    // it checks screen_ before ending it.
    if (!screen_) GTEST_SKIP() << "no terminal description for xterm-256color";
    painter_ = std::make_unique<carbon_testing::TerminalPainter>();
  }
  void TearDown() override {
    // The order matters: the painter goes while its screen still exists, then the screen, and the
    // streams last because endwin still writes to out_.
    painter_.reset();
    if (screen_) {
      endwin();
      delscreen(screen_);
    }
    std::fclose(out_);
    std::fclose(in_);
  }
  // The focus is a control's signature and id; the tests pass {0, 0} to focus none. Each draw
  // replaces the spots of the one before.
  void draw(WindowRef w, std::pair<uint32_t, int32_t> focus) { spots_ = painter_->draw(w, log_, focus); }
  std::string row(int y) {
    std::string text;
    // One char is added for each cell, so an index into the string is also a screen column. The
    // mask strips colour and attributes from the cell.
    for (int x = 0; x < COLS; ++x) text += static_cast<char>(mvinch(y, x) & A_CHARTEXT);
    return text;
  }
  // Row and column where text starts on the screen, or -1.
  std::pair<int, int> find(const std::string& text) {
    for (int y = 0; y < LINES; ++y) {
      std::size_t at = row(y).find(text);
      if (at != std::string::npos) return {y, static_cast<int>(at)};
    }
    return {-1, -1};
  }
  // Check the position first: for -1, mvinch returns ERR, whose bits are all set, and any
  // attribute would seem to be there.
  attr_t attrsAt(std::pair<int, int> at) { return static_cast<attr_t>(mvinch(at.first, at.second) & A_ATTRIBUTES); }

  FILE* out_ = nullptr;
  FILE* in_ = nullptr;
  SCREEN* screen_ = nullptr;
  std::unique_ptr<carbon_testing::TerminalPainter> painter_;
  std::deque<std::string> log_{"first diagnostic", "last diagnostic"};
  std::vector<carbon_testing::ButtonSpot> spots_;
};

TEST_F(Drawing, ShowsTitleTextProgressButtonsAndTheLog) {
  WindowRef w = carbon_test::windowFromNib(kNib);
  // 48 of the maximum 96 gives the 50% looked for below.
  SetControlValue(control(w, "prgb", 4), 48);
  DisableControl(control(w, "push", 10));
  draw(w, {carbon_test::code("push"), 3});
  EXPECT_EQ(find(" Drawn ").first, 0);
  // Across, x 16 is column 2, and the frame's own column makes it 3.
  EXPECT_EQ(find("Status"), std::make_pair(2, 3));  // y 16 -> row 1 inside the frame
  EXPECT_NE(find("]  50%").first, -1);
  auto update = find("[ Update (u) ]");
  auto exit = find("[ Exit (x) ]");
  // These two are asserted, not just expected, because the attribute checks below read the cells
  // at these positions.
  ASSERT_NE(update.first, -1);
  ASSERT_NE(exit.first, -1);
  EXPECT_EQ(find("[ OK").first, -1) << "a hidden button is drawn";
  EXPECT_TRUE(attrsAt(update) & A_REVERSE) << "the focused button is not marked";
  EXPECT_TRUE(attrsAt(exit) & A_DIM) << "a disabled button is not dimmed";
  EXPECT_FALSE(attrsAt(exit) & A_REVERSE);
  // Only enabled buttons can be clicked or focused.
  ASSERT_EQ(spots_.size(), 1u);
  EXPECT_EQ(spots_[0].row, update.first);
  EXPECT_EQ(spots_[0].col, update.second);
  EXPECT_GT(find("last diagnostic").first, find("first diagnostic").first);
  EXPECT_GT(find("first diagnostic").first, exit.first);
}

TEST_F(Drawing, SqueezesIntoASmallTerminal) {
  // At 8 pixels a column, Exit starts at x 328, which is column 41 and past the right edge of 40,
  // so the painter has to move it to keep it visible.
  resizeterm(12, 40);
  WindowRef w = carbon_test::windowFromNib(kNib);
  draw(w, {0, 0});
  for (const char* text : {"Status", "[ Update", "[ Exit"}) {
    auto at = find(text);
    EXPECT_NE(at.first, -1) << text;
    EXPECT_LT(at.first, 12) << text;
  }
}

TEST_F(Drawing, ShowsTheLogoInHalfBlocks) {
  WindowRef w = carbon_test::windowFromNib(
      "<nib version=\"1\"><window name=\"W\" width=\"160\" height=\"64\">"
      "<control kind=\"image\" signature=\"imag\" id=\"1\" x=\"0\" y=\"0\" width=\"160\" height=\"64\"/></window></nib>");
  CGImageRef image = loadLogo();
  ASSERT_NE(image, nullptr);
  HIImageViewSetImage(control(w, "imag", 1), image);
  // The view has retained the image, so the test can drop its own reference before drawing.
  CGImageRelease(image);
  draw(w, {0, 0});
  int blocks = 0, coloured = 0;
  // 160 by 64 pixels make 20 columns by 4 rows, starting at 1 inside the frame. Of these 80 cells,
  // more than 60 must hold a coloured half block.
  for (int y = 1; y <= 4; ++y) {
    for (int x = 1; x <= 20; ++x) {
      cchar_t cell;
      // The wide-character read is needed here: the half blocks do not fit the single byte that
      // row() takes from a cell.
      ASSERT_EQ(mvin_wch(y, x, &cell), OK);
      wchar_t glyph[CCHARW_MAX] = {};
      attr_t attrs;
      short pair;
      getcchar(&cell, glyph, &attrs, &pair, nullptr);
      if (glyph[0] == L'\u2580' || glyph[0] == L'\u2584') ++blocks;
      // Pair 0 is the terminal's default colours, so a higher pair means the painter chose some.
      if (pair > 0) ++coloured;
    }
  }
  EXPECT_GT(blocks, 60);
  EXPECT_GT(coloured, 60);
}

TEST(ImageViews, KeepTheirImageRetainedAndGoBehindTheirSiblings) {
  WindowRef w = carbon_test::windowFromNib(
      "<nib version=\"1\"><window name=\"W\"><control kind=\"text\" signature=\"stxt\" id=\"2\"/>"
      "<control kind=\"image\" signature=\"imag\" id=\"1\"/></window></nib>");
  HIViewRef view = carbon_test::control(w, "imag", 1);
  CGImageRef image = loadLogo();
  ASSERT_NE(image, nullptr);
  // Counts are compared with this starting value, since a fresh image need not have a count of
  // exactly one.
  CFIndex count = CFGetRetainCount(image);
  ASSERT_EQ(HIImageViewSetImage(view, image), noErr);
  EXPECT_EQ(CFGetRetainCount(image), count + 1);
  // With no sibling named, the view goes below all of them. The nib lists the text first, so
  // without this call the image would come second.
  ASSERT_EQ(HIViewSetZOrder(view, kHIViewZOrderBelow, nullptr), noErr);
  ASSERT_EQ(HIImageViewSetAlpha(view, 2.0), noErr);
  ASSERT_EQ(HIViewSetVisible(view, false), noErr);
  EXPECT_EQ(carbon_testing::drawingOrder(w), (std::vector<std::string>{"imag:1", "stxt:2"})) << "not behind its sibling";
  std::string line = carbon_testing::controlLine(view);
  EXPECT_NE(line.find(" alpha=1"), std::string::npos) << "alpha not cut to 0..1: " << line;
  EXPECT_NE(line.find(" visible=0 "), std::string::npos) << line;
  // Setting null takes the image out and must give back the view's reference; the test's own keeps
  // the image alive for the count that follows.
  ASSERT_EQ(HIImageViewSetImage(view, nullptr), noErr);
  EXPECT_EQ(CFGetRetainCount(image), count);
  CGImageRelease(image);
  EXPECT_EQ(HIImageViewSetImage(nullptr, nullptr), paramErr);
  EXPECT_EQ(HIViewSetZOrder(view, 7, nullptr), paramErr);
}

}  // namespace
