// What Carbon's tests, fuzz target and benchmarks may reach beyond the
// platform's own calls, all of it here: the nib reader, windows made from
// nib text, the headless front's line format and a front of one's own, the
// terminal front's painter, and the bridge that drives GLib from the run
// loop. Target CarbonTesting; the product never links it.
#pragma once

#include <Carbon/Carbon.h>

#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace carbon {
class Front;
class GLibLoop;
class Painter;
struct WindowSnapshot;
}  // namespace carbon

namespace carbon_testing {

// Nib text read as a bundle's nib is: one line per menu bar, menu, item,
// window and control, in the nib's order, with every value the reader keeps;
// none, and *why, when the text is refused.
//   menubar name="MenuBar"
//   menu title="File"
//   item title="Quit" command=exit key=q
//   window name="W" title="T" x=0 y=0 width=100 height=50
//   control push:-7 kind=push x=1 y=2 width=3 height=4 visible=0 enabled=0 value=5 min=-32768 max=32767
//     command=flsh key=g text="Go & on"                        (one line; command= and key= only when set)
std::vector<std::string> readNib(const std::string& xml, std::string* why = nullptr);

// The window of that name made from nib text, as CreateWindowFromNib makes
// it; null when the text is refused or holds no such window.
WindowRef windowFromNib(const std::string& xml, const char* name, std::string* why = nullptr);

// A live control as readNib writes a control, what it is now; an image
// view's line goes on with " image=WxH|none opaque=0|1 alpha=A".
std::string controlLine(ControlRef control);

// A window's controls in drawing order, back to front, as "push:3".
std::vector<std::string> drawingOrder(WindowRef window);

// The headless front's lines (platform/Carbon/README.md).
std::string quoted(const std::string& text);
std::string fourCharText(uint32_t code);
struct CommandLine {
  enum Kind { Nothing, Press, Command, Close, Bad } kind = Nothing;
  uint32_t signature = 0;  // Press
  int32_t id = 0;          // Press
  uint32_t command = 0;    // Command
};
CommandLine readCommandLine(const std::string& line);

// A headless front of the caller's own, beside the one the process may
// show its windows on, made from the KV30_HEADLESS_* variables as they are
// now; gone, it closes what it opened.
class HeadlessFront {
 public:
  HeadlessFront();
  ~HeadlessFront();
  HeadlessFront(const HeadlessFront&) = delete;
  HeadlessFront& operator=(const HeadlessFront&) = delete;
  // Writes the window's line, as showing or retitling it does.
  void windowChanged(WindowRef window);

 private:
  std::unique_ptr<carbon::Front> front_;
};

// The terminal front's painter, drawing on the current ncurses screen.
struct ButtonSpot {
  uint32_t signature;
  int32_t id;
  int row, col, width;
};
class TerminalPainter {
 public:
  TerminalPainter();  // after the screen is set up
  ~TerminalPainter();
  TerminalPainter(const TerminalPainter&) = delete;
  TerminalPainter& operator=(const TerminalPainter&) = delete;
  // The window as it is now, drawn as if shown (null: none shown), and the
  // output area; gives where the buttons that can be pressed were drawn.
  std::vector<ButtonSpot> draw(WindowRef window, const std::deque<std::string>& log,
                               std::pair<uint32_t, int32_t> focus);

 private:
  std::unique_ptr<carbon::Painter> painter_;
  std::unique_ptr<carbon::WindowSnapshot> shown_;
};

// The GTK accelerator ("<Control>q") a menu item of the nib answers to on
// the desktop front; empty when none.
std::string desktopAccelerator(const std::string& title, uint32_t command, char key);

// GLib's default main context driven from this thread's run loop, as the
// desktop front drives it.
class GLibPump {
 public:
  GLibPump();
  ~GLibPump();
  GLibPump(const GLibPump&) = delete;
  GLibPump& operator=(const GLibPump&) = delete;
  // Dispatches what became ready and waits again.
  void pump();

 private:
  std::unique_ptr<carbon::GLibLoop> loop_;
};

}  // namespace carbon_testing
