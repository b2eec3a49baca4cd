// The terminal front: draws the shown window with ncurses and turns keys,
// mouse clicks and signals into events. The terminal is put back on every
// way out: at exit, and on a crash signal before the signal goes on.
#include <curses.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <utility>

#include "Front.h"
#include "LogCapture.h"
#include "TerminalDraw.h"

namespace carbon {
namespace {

// What a crash handler may use: plain data prepared beforehand.
struct CrashRestore {
  int tty = -1;
  termios mode{};
  char reset[256] = {};
  std::size_t resetLength = 0;
  LogCapture* capture = nullptr;
  std::atomic<bool> done{false};
};
CrashRestore crash;

void appendReset(const char* capability) {
  const char* s = tigetstr(capability);
  if (!s || s == reinterpret_cast<const char*>(-1)) return;
  std::size_t n = std::strlen(s);
  if (crash.resetLength + n >= sizeof crash.reset) return;
  std::memcpy(crash.reset + crash.resetLength, s, n);
  crash.resetLength += n;
}

// Async-signal-safe; false when the terminal was already put back.
bool restoreFromCrash() {
  if (crash.done.exchange(true)) return false;
  if (crash.capture) crash.capture->restoreDescriptors();
  ssize_t ignored = write(crash.tty, crash.reset, crash.resetLength);
  (void)ignored;
  tcsetattr(crash.tty, TCSANOW, &crash.mode);
  return true;
}

void onCrash(int signo) {
  if (restoreFromCrash() && crash.capture) crash.capture->writeKeptOnCrash();
  signal(signo, SIG_DFL);
  raise(signo);
}

class TerminalFront final : public Front {
 public:
  bool start() {
    const char* term = std::getenv("TERM");
    if (!term || !*term || std::strcmp(term, "dumb") == 0) return false;
    int out = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    // A terminal of our own opening, so that it can be non-blocking without
    // touching standard input: a cut-off key or mouse sequence must never
    // stop the main thread in a read.
    const char* tty = ttyname(STDIN_FILENO);
    int in = tty ? open(tty, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY) : -1;
    if (out < 0 || in < 0 || tcgetattr(out, &crash.mode) != 0) {
      if (out >= 0) close(out);
      if (in >= 0) close(in);
      return false;
    }
    // Only the character type: numbers keep being printed the C way.
    std::setlocale(LC_CTYPE, "");
    // Ours before newterm, so that ncurses leaves these signals to us.
    routeSignals(true);
    out_ = fdopen(out, "w");
    in_ = fdopen(in, "r");
    screen_ = newterm(nullptr, out_, in_);
    if (!screen_) {
      std::fclose(out_);
      std::fclose(in_);
      return false;
    }
    crash.tty = out;
    cbreak();
    noecho();
    nonl();
    keypad(stdscr, TRUE);
    nodelay(stdscr, TRUE);
    curs_set(0);
    set_escdelay(25);
    mousemask(BUTTON1_PRESSED | BUTTON1_CLICKED, nullptr);
    mouseinterval(0);
    painter_ = std::make_unique<Painter>();
    appendReset("sgr0");
    appendReset("cnorm");
    appendReset("rmkx");
    appendReset("rmcup");
    const char mouseOff[] = "\033[?1000l\033[?1002l\033[?1006l";
    std::memcpy(crash.reset + crash.resetLength, mouseOff, sizeof mouseOff - 1);
    crash.resetLength += sizeof mouseOff - 1;

    CFRunLoopSourceContext context{};
    context.info = this;
    context.perform = [](void* info) { static_cast<TerminalFront*>(info)->draw(); };
    redrawSource_ = CFRunLoopSourceCreate(kCFAllocatorDefault, 0, &context);
    CFRunLoopAddSource(CFRunLoopGetMain(), redrawSource_, kCFRunLoopCommonModes);
    // The capture thread asks for redraws from its start.
    capture_ = std::make_unique<LogCapture>([this] { redraw(); });
    if (capture_->start()) crash.capture = capture_.get();
    struct sigaction action {};
    action.sa_handler = onCrash;
    action.sa_flags = SA_RESETHAND | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    for (int signo : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL}) sigaction(signo, &action, nullptr);
    self_ = this;
    std::atexit(atExit);

    CFFileDescriptorContext keys{0, this, nullptr, nullptr, nullptr};
    keys_ = CFFileDescriptorCreate(kCFAllocatorDefault, fileno(in_), false, readKeys, &keys);
    CFRunLoopSourceRef source = CFFileDescriptorCreateRunLoopSource(kCFAllocatorDefault, keys_, 0);
    CFRunLoopAddSource(CFRunLoopGetMain(), source, kCFRunLoopCommonModes);
    CFRelease(source);
    CFFileDescriptorEnableCallBacks(keys_, kCFFileDescriptorReadCallBack);
    return true;
  }

  void windowChanged(WindowRef) override {}
  void controlChanged(WindowRef, const ControlState&) override {}

  void redraw() override {
    if (!redrawSource_) return;
    // Before the loop runs (the window is shown before start-up reads the
    // device), a change on the main thread is drawn at once.
    if (!applicationLoopRunning() && CFRunLoopGetCurrent() == CFRunLoopGetMain()) {
      draw();
      return;
    }
    CFRunLoopSourceSignal(redrawSource_);
    CFRunLoopWakeUp(CFRunLoopGetMain());
  }

  void abandon() override { restoreFromCrash(); }

  void signalled(int signo) override {
    if (signo == SIGWINCH) {
      // The handler is ours, not ncurses's, so the new size is asked here.
      winsize size{};
      if (ioctl(crash.tty, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0)
        resizeterm(size.ws_row, size.ws_col);
      clearok(curscr, TRUE);
      draw();
      return;
    }
    if (closeForStop()) return;
    restore();
    dieOfSignal(signo);
  }

 private:
  static void atExit() {
    if (self_) self_->restore();
  }

  void restore() {
    if (crash.done.exchange(true)) return;
    endwin();
    std::fflush(out_);
    if (capture_) capture_->stop();
  }

  void draw() {
    if (crash.done) return;
    WindowRef window;
    {
      std::lock_guard<std::mutex> hold(modelLock());
      window = frontWindow();
    }
    if (window) {
      snapshot(window, shown_);
      if (focus_ == kNoFocus) focus_ = firstButton();
    }
    const WindowSnapshot* shown = window ? &shown_ : nullptr;
    const std::deque<std::string> lines = capture_->recent();
    painter_->draw(shown, lines, focus_, spots_);
    if (placeFocus()) painter_->draw(shown, lines, focus_, spots_);
  }

  // A window starts with its first button focused, pressable or not, so
  // that the focus can come back to it once it is.
  std::pair<uint32_t, int32_t> firstButton() const {
    for (const ControlState& c : shown_.controls)
      if (c.kind == ControlKind::PushButton && c.visible) return {c.signature, c.id};
    return kNoFocus;
  }

  bool pressable(std::pair<uint32_t, int32_t> button) const {
    for (const ButtonSpot& s : spots_)
      if (s.signature == button.first && s.id == button.second) return true;
    return false;
  }

  // The focus leaves a button that cannot be pressed, and goes back to it
  // once it can, unless the person moved the focus meanwhile: Enter then
  // presses what the person last chose, not what a moment's disabling left
  // focused. True when the focus moved.
  bool placeFocus() {
    if (displaced_ != kNoFocus && pressable(displaced_)) {
      focus_ = std::exchange(displaced_, kNoFocus);
      return true;
    }
    if (spots_.empty() || pressable(focus_)) return false;
    if (displaced_ == kNoFocus) displaced_ = focus_;
    focus_ = {spots_.front().signature, spots_.front().id};
    return true;
  }

  void moveFocus(int step) {
    if (spots_.empty()) return;
    std::size_t at = 0;
    for (std::size_t i = 0; i < spots_.size(); ++i)
      if (spots_[i].signature == focus_.first && spots_[i].id == focus_.second) at = i;
    std::size_t n = spots_.size();
    std::size_t next = (at + (step > 0 ? 1 : n - 1)) % n;
    focus_ = {spots_[next].signature, spots_[next].id};
    displaced_ = kNoFocus;
    draw();
  }

  void press(uint32_t signature, int32_t id) {
    WindowRef window;
    uint32_t command = 0;
    const char* refusal;
    {
      std::lock_guard<std::mutex> hold(modelLock());
      window = frontWindow();
      refusal = window ? pressRefusal(window, signature, id, command) : "nowindow";
    }
    if (refusal) return;
    focus_ = {signature, id};
    displaced_ = kNoFocus;
    sendCommand(window, command);
  }

  void pressKey(int key) {
    for (const ControlState& c : shown_.controls) {
      if (c.kind == ControlKind::PushButton && c.visible && c.enabled && c.key &&
          std::tolower(static_cast<unsigned char>(c.key)) == std::tolower(key)) {
        press(c.signature, c.id);
        return;
      }
    }
    if (key == 'q' || key == 27) {
      WindowRef window;
      {
        std::lock_guard<std::mutex> hold(modelLock());
        window = frontWindow();
      }
      if (window) closeWindow(window);
    }
  }

  void click() {
    MEVENT event;
    if (getmouse(&event) != OK) return;
    for (const ButtonSpot& s : spots_)
      if (event.y == s.row && event.x >= s.col && event.x < s.col + s.width) press(s.signature, s.id);
  }

  static void readKeys(CFFileDescriptorRef f, CFOptionFlags, void* info) {
    auto* self = static_cast<TerminalFront*>(info);
    if (self->readAllKeys()) {
      CFFileDescriptorEnableCallBacks(f, kCFFileDescriptorReadCallBack);
      return;
    }
    // Nobody can answer on a closed terminal: close the window as a hang-up does.
    if (!crash.done) self->signalled(SIGHUP);
  }

  // False once the terminal is gone or put back.
  bool readAllKeys() {
    for (;;) {
      readBufferedKeys();
      if (crash.done) return false;
      char byte;
      ssize_t n = read(fileno(in_), &byte, 1);
      if (n == 1) {
        ungetch(static_cast<unsigned char>(byte));
        continue;
      }
      // End of file or a hang-up would leave the descriptor readable for ever.
      return n < 0 && (errno == EAGAIN || errno == EINTR);
    }
  }

  void readBufferedKeys() {
    for (int key; !crash.done && (key = getch()) != ERR;) {
      switch (key) {
        case '\t': case KEY_DOWN: case KEY_RIGHT: moveFocus(1); break;
        case KEY_BTAB: case KEY_UP: case KEY_LEFT: moveFocus(-1); break;
        case '\r': case '\n': case ' ': case KEY_ENTER: press(focus_.first, focus_.second); break;
        case KEY_MOUSE: click(); break;
        case KEY_RESIZE: draw(); break;
        case 12: clearok(curscr, TRUE); draw(); break;  // Ctrl-L
        default: if (key < 128) pressKey(key); break;
      }
    }
  }

  static TerminalFront* self_;
  FILE* out_ = nullptr;
  FILE* in_ = nullptr;
  SCREEN* screen_ = nullptr;
  std::unique_ptr<Painter> painter_;
  std::unique_ptr<LogCapture> capture_;
  CFRunLoopSourceRef redrawSource_ = nullptr;
  CFFileDescriptorRef keys_ = nullptr;
  WindowSnapshot shown_;
  std::vector<ButtonSpot> spots_;
  static constexpr std::pair<uint32_t, int32_t> kNoFocus{0, 0};
  std::pair<uint32_t, int32_t> focus_ = kNoFocus;
  // Where the focus was before it had to leave a button, until it goes back.
  std::pair<uint32_t, int32_t> displaced_ = kNoFocus;
};

TerminalFront* TerminalFront::self_ = nullptr;

}  // namespace

std::unique_ptr<Front> makeTerminalFront() {
  auto front = std::make_unique<TerminalFront>();
  if (!front->start()) return nullptr;
  return front;
}

}  // namespace carbon
