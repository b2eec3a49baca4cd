// Picks the front, and turns the process's stop and resize signals into
// run-loop work through a self-pipe. A watchdog thread makes sure that a
// person can always stop the program, even while the main thread is held
// up before or outside the loop.
#include "Front.h"

#include <fcntl.h>
#include <semaphore.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace carbon {
namespace {

std::atomic<Front*> theFront{nullptr};
int signalPipe[2] = {-1, -1};

// Asked for, or a display is there and no other front was asked for.
bool wantsDesktop(const char* asked) {
  if (asked && std::strcmp(asked, "desktop") == 0) return true;
  if (asked && (std::strcmp(asked, "terminal") == 0 || std::strcmp(asked, "headless") == 0)) return false;
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const char* x11 = std::getenv("DISPLAY");
  return (wayland && *wayland) || (x11 && *x11);
}

// Stop signals the main thread has not read yet, and when the first came.
constexpr long long kStopGraceNs = 1000000000LL;
std::atomic<int> untakenStops{0};
std::atomic<long long> firstUntakenStop{0};
sem_t stopArrived;

long long monotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

std::unique_ptr<Front> chooseFront() {
  const char* asked = std::getenv("KV30_FRONT");
  bool terminal = isatty(STDIN_FILENO) && isatty(STDOUT_FILENO);
  if (asked && std::strcmp(asked, "headless") == 0) terminal = false;
  if (asked && std::strcmp(asked, "terminal") == 0) terminal = true;
  if (wantsDesktop(asked)) {
    if (std::unique_ptr<Front> front = makeDesktopFront()) return front;
    std::fprintf(stderr, "Carbon: the display cannot be opened; using the %s front\n",
                 terminal ? "terminal" : "headless");
  }
  if (terminal) {
    if (std::unique_ptr<Front> front = makeTerminalFront()) return front;
    std::fprintf(stderr, "Carbon: the terminal cannot be drawn on; using the headless front\n");
  }
  return makeHeadlessFront();
}

void onSignal(int signo) {
  int saved = errno;
  unsigned char byte = static_cast<unsigned char>(signo);
  ssize_t ignored = write(signalPipe[1], &byte, 1);
  (void)ignored;
  if (signo != SIGWINCH) {
    if (untakenStops.fetch_add(1) == 0) firstUntakenStop = monotonicNs();
    sem_post(&stopArrived);
  }
  errno = saved;
}

// With no window ever shown there is nothing to close: the first stop signal
// ends the event loop, so the program shuts down its own way, and the next
// one ends the process as the signal would.
void signalledWithoutFront(int signo) {
  if (signo == SIGWINCH) return;
  for (int stop : {SIGINT, SIGTERM, SIGHUP}) signal(stop, SIG_DFL);
  QuitApplicationEventLoop();
}

void readSignals(CFFileDescriptorRef f, CFOptionFlags, void*) {
  unsigned char bytes[64];
  ssize_t n;
  while ((n = read(signalPipe[0], bytes, sizeof bytes)) > 0) {
    untakenStops = 0;
    for (ssize_t i = 0; i < n; ++i) {
      if (Front* front = currentFront())
        front->signalled(bytes[i]);
      else
        signalledWithoutFront(bytes[i]);
    }
  }
  CFFileDescriptorEnableCallBacks(f, kCFFileDescriptorReadCallBack);
}

// A second stop while the first has waited a second untaken: the main
// thread is stuck (a device that answers slowly, say), so leave from here.
void watchStops() {
  for (;;) {
    while (sem_wait(&stopArrived) != 0) {
    }
    if (untakenStops < 2) continue;
    while (untakenStops >= 2 && monotonicNs() - firstUntakenStop < kStopGraceNs)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (untakenStops < 2) continue;
    if (Front* front = currentFront()) front->abandon();
    const char message[] = "Carbon: the program did not take the stop within a second; leaving with status 130\n";
    ssize_t ignored = write(STDERR_FILENO, message, sizeof message - 1);
    (void)ignored;
    std::exit(130);
  }
}

// The front's owner: at exit on the main thread. Changes reach the front
// under the model lock, so none is under way once it is out of reach.
// An exit from the stop watchdog leaves it, since it holds the toolkit of
// the stuck main thread.
void endFront() {
  if (CFRunLoopGetCurrent() != CFRunLoopGetMain()) return;
  Front* front;
  {
    std::lock_guard<std::mutex> hold(modelLock());
    front = theFront.exchange(nullptr);
  }
  delete front;
}

}  // namespace

Front* currentFront() { return theFront.load(std::memory_order_acquire); }

void startFront() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Before the front registers handlers of its own, so that those run
    // first at exit and find it still there.
    std::atexit(endFront);
    theFront.store(chooseFront().release(), std::memory_order_release);
  });
}

WindowRef frontWindow() {
  for (auto w = allWindows().rbegin(); w != allWindows().rend(); ++w)
    if ((*w)->visible) return *w;
  return nullptr;
}

const char* pressRefusal(WindowRef window, uint32_t signature, int32_t id, uint32_t& command) {
  for (const auto& c : window->controls) {
    const ControlState& s = c->state;
    if (s.signature != signature || s.id != id) continue;
    if (s.kind != ControlKind::PushButton) return "notbutton";
    if (!s.visible) return "hidden";
    if (!s.enabled) return "disabled";
    if (!s.command) return "nocommand";
    command = s.command;
    return nullptr;
  }
  return "unknown";
}

void noteRedraw() {
  if (Front* front = currentFront()) front->redraw();
}

void routeSignals(bool withResize) {
  struct sigaction action {};
  action.sa_handler = onSignal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  // A front that starts after the event loop routed the stop signals still
  // gets its resizes.
  if (signalPipe[0] >= 0) {
    if (withResize) sigaction(SIGWINCH, &action, nullptr);
    return;
  }
  // A reader of standard output or of a state-line FIFO that has gone
  // (`make run | cat` stopped with Ctrl-C) makes writes fail, no more: the
  // program still shuts down its own way, withdrawing what it announced.
  signal(SIGPIPE, SIG_IGN);
  if (pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  sem_init(&stopArrived, 0, 0);
  std::thread(watchStops).detach();
  CFFileDescriptorRef f = CFFileDescriptorCreate(kCFAllocatorDefault, signalPipe[0], true, readSignals, nullptr);
  CFRunLoopSourceRef source = CFFileDescriptorCreateRunLoopSource(kCFAllocatorDefault, f, 0);
  CFRunLoopAddSource(CFRunLoopGetMain(), source, kCFRunLoopCommonModes);
  CFRelease(source);
  CFFileDescriptorEnableCallBacks(f, kCFFileDescriptorReadCallBack);
  for (int signo : {SIGINT, SIGTERM, SIGHUP}) sigaction(signo, &action, nullptr);
  if (withResize) sigaction(SIGWINCH, &action, nullptr);
}

void dieOfSignal(int signo) {
  signal(signo, SIG_DFL);
  raise(signo);
  _exit(128 + signo);
}

}  // namespace carbon
