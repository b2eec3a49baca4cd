// The bare run loop's figures, one mode per run:
//   lateness  how late a 250 ms repeating timer fires, over 40 firings (ms)
//   idle      CPU used by a loop holding one never-signalled source for 10 s
//             (percent of one core, from getrusage)
//   wake      a source signalled from another thread: time until it runs (us)
// Each prints "min median p90 max" or one figure on one line.
#include <CoreFoundation/CoreFoundation.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// Takes its own copy, so sorting leaves the caller's samples in firing order. The vector must hold
// at least one sample, because front(), back() and the quantile lookup all read an element
// unchecked.
void printDistribution(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  // The index is cut down to a whole number: of 40 samples the median is v[19] (0.5 * 39 = 19.5)
  // and the p90 v[35] (35.1).
  auto at = [&](double q) { return v[static_cast<size_t>(q * double(v.size() - 1))]; };
  std::printf("%.3f %.3f %.3f %.3f\n", v.front(), at(0.5), at(0.9), v.back());
}

// The caller owns the returned reference and must release it. Only the pointer info is kept, so
// what it points to must outlive the source.
CFRunLoopSourceRef addSource(void (*perform)(void*), void* info) {
  CFRunLoopSourceContext c{};
  c.info = info;
  c.perform = perform;
  CFRunLoopSourceRef s = CFRunLoopSourceCreate(kCFAllocatorDefault, 0, &c);
  CFRunLoopAddSource(CFRunLoopGetCurrent(), s, kCFRunLoopDefaultMode);
  return s;
}

int lateness() {
  struct Firings {
    CFAbsoluteTime due;
    std::vector<double> ms;
  } f;
  f.due = CFAbsoluteTimeGetCurrent() + 0.25;
  CFRunLoopTimerContext c{};
  c.info = &f;
  auto fired = [](CFRunLoopTimerRef, void* info) {
    auto* f = static_cast<Firings*>(info);
    f->ms.push_back((CFAbsoluteTimeGetCurrent() - f->due) * 1000);
    // Moves along the fixed 250 ms grid instead of restarting from the current time, so one late
    // firing does not hide or add to the lateness of the next.
    f->due += 0.25;
    if (f->ms.size() == 40) CFRunLoopStop(CFRunLoopGetCurrent());
  };
  CFRunLoopTimerRef t = CFRunLoopTimerCreate(kCFAllocatorDefault, f.due, 0.25, 0, 0, fired, &c);
  CFRunLoopAddTimer(CFRunLoopGetCurrent(), t, kCFRunLoopDefaultMode);
  // The limit is 15 s: 10 s for the 40 firings and 5 s to spare. Only the callback's stop counts
  // as success; a timeout returns 1 with nothing printed.
  if (CFRunLoopRunInMode(kCFRunLoopDefaultMode, 40 * 0.25 + 5, false) != kCFRunLoopRunStopped) return 1;
  CFRunLoopTimerInvalidate(t);
  CFRelease(t);
  printDistribution(f.ms);
  return 0;
}

double cpuSeconds() {
  rusage u;
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

int idle() {
  // The source does nothing, but a mode without sources or timers would make the run return at
  // once instead of sleeping for ten seconds.
  CFRunLoopSourceRef s = addSource([](void*) {}, nullptr);
  const double seconds = 10;
  double before = cpuSeconds();
  CFAbsoluteTime start = CFAbsoluteTimeGetCurrent();
  CFRunLoopRunResult r = CFRunLoopRunInMode(kCFRunLoopDefaultMode, seconds, false);
  double wall = CFAbsoluteTimeGetCurrent() - start;
  double used = cpuSeconds() - before;
  CFRunLoopSourceInvalidate(s);
  CFRelease(s);
  if (r != kCFRunLoopRunTimedOut) return 1;
  // Divides by the measured wall time, not the nominal 10 s: 0.005 s of CPU over 10 s prints
  // 0.0500.
  std::printf("%.4f\n", used / wall * 100);
  return 0;
}

int wake() {
  struct Ping {
    // Atomic because the signalling thread writes it while the callback reads it on the loop's
    // thread.
    std::atomic<CFAbsoluteTime> sent{0};
    std::vector<double> us;
  } ping;
  CFRunLoopSourceRef s = addSource(
      [](void* info) {
        auto* p = static_cast<Ping*>(info);
        p->us.push_back((CFAbsoluteTimeGetCurrent() - p->sent.load()) * 1e6);
        CFRunLoopStop(CFRunLoopGetCurrent());
      },
      &ping);
  CFRunLoopRef loop = CFRunLoopGetCurrent();
  for (int i = 0; i < 200; ++i) {
    std::thread signaller([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));  // let the loop fall asleep
      ping.sent = CFAbsoluteTimeGetCurrent();
      CFRunLoopSourceSignal(s);
      // Signalling only marks the source as pending; a sleeping loop would not notice it without
      // the wake-up.
      CFRunLoopWakeUp(loop);
    });
    CFRunLoopRunResult r = CFRunLoopRunInMode(kCFRunLoopDefaultMode, 5, false);
    // Joined before the result is checked, since leaving the scope with a joinable std::thread
    // would terminate the program.
    signaller.join();
    if (r != kCFRunLoopRunStopped) return 1;
  }
  CFRunLoopSourceInvalidate(s);
  CFRelease(s);
  printDistribution(ping.us);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const char* mode = argc > 1 ? argv[1] : "";
  if (!std::strcmp(mode, "lateness")) return lateness();
  if (!std::strcmp(mode, "idle")) return idle();
  if (!std::strcmp(mode, "wake")) return wake();
  std::fprintf(stderr, "usage: %s lateness|idle|wake\n", argv[0]);
  return 2;
}
