// Stand-in for CFRunLoop: one loop per thread that sleeps in ppoll() on an
// eventfd (its wake-up) and the descriptors of its descriptor sources, with
// the time to the next timer as the bound. Every mode is the default mode;
// no observers, no Mach-port sources.
#include <CoreFoundation/CFRunLoop.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "RunLoopInternal.h"

const CFStringRef kCFRunLoopDefaultMode = CFSTR("kCFRunLoopDefaultMode");
const CFStringRef kCFRunLoopCommonModes = CFSTR("kCFRunLoopCommonModes");

namespace {

// The current thread's loop; released when the thread ends.
struct CurrentLoop {
  CFRunLoopRef loop = nullptr;
  ~CurrentLoop() { CFRelease(loop); }
};
thread_local CurrentLoop tCurrent;

template <typename T>
void releaseAll(const std::vector<T>& refs) {
  for (T r : refs) CFRelease(r);
}

template <typename T>
bool eraseOne(std::vector<T>& v, T item) {
  auto it = std::find(v.begin(), v.end(), item);
  if (it == v.end()) return false;
  v.erase(it);
  return true;
}

}  // namespace

std::mutex& cfrt::loopLock() {
  static auto* lock = new std::mutex;
  return *lock;
}

CFOpaqueRunLoop::CFOpaqueRunLoop() : wakeFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  // Without its wake-up a loop cannot keep its promises to other threads.
  if (wakeFd < 0) std::abort();
}

CFOpaqueRunLoop::~CFOpaqueRunLoop() {
  std::vector<CFRunLoopSourceRef> gone;
  std::vector<CFRunLoopTimerRef> stopped;
  {
    std::lock_guard<std::mutex> hold(cfrt::loopLock());
    for (CFRunLoopSourceRef s : sources) eraseOne(s->loops, static_cast<CFRunLoopRef>(this));
    for (CFRunLoopTimerRef t : timers) t->loop = nullptr;
    gone.swap(sources);
    stopped.swap(timers);
  }
  releaseAll(gone);
  releaseAll(stopped);
  close(wakeFd);
}

void cfrt::wakeIfOther(CFRunLoopRef rl) {
  if (rl && rl != tCurrent.loop) CFRunLoopWakeUp(rl);
}

CFTypeID CFRunLoopGetTypeID(void) {
  static const CFTypeID id = cfrt::registerType();
  return id;
}

CFRunLoopRef CFRunLoopGetMain(void) {
  static CFOpaqueRunLoop* const main = [] {
    auto* rl = new CFOpaqueRunLoop;
    rl->makeImmortal();
    return rl;
  }();
  return main;
}

CFRunLoopRef CFRunLoopGetCurrent(void) {
  if (!tCurrent.loop) tCurrent.loop = gettid() == getpid() ? CFRunLoopGetMain() : new CFOpaqueRunLoop;
  return tCurrent.loop;
}

void CFRunLoopWakeUp(CFRunLoopRef rl) {
  if (!rl) return;
  uint64_t one = 1;
  // A full counter already means a wake-up is pending.
  ssize_t n = write(rl->wakeFd, &one, sizeof one);
  (void)n;
}

void CFRunLoopStop(CFRunLoopRef rl) {
  if (!rl) return;
  {
    std::lock_guard<std::mutex> hold(cfrt::loopLock());
    if (rl->frames.empty())
      rl->pendingStop = true;
    else
      rl->frames.back()->stopped = true;
  }
  CFRunLoopWakeUp(rl);
}

// ---- membership

void CFRunLoopAddSource(CFRunLoopRef rl, CFRunLoopSourceRef source, CFStringRef mode) {
  if (!rl || !source) return;
  {
    std::lock_guard<std::mutex> hold(cfrt::loopLock());
    if (!source->valid || std::count(rl->sources.begin(), rl->sources.end(), source)) return;
    CFRetain(source);
    auto at = std::upper_bound(rl->sources.begin(), rl->sources.end(), source,
                               [](CFRunLoopSourceRef a, CFRunLoopSourceRef b) { return a->order < b->order; });
    rl->sources.insert(at, source);
    source->loops.push_back(rl);
  }
  if (source->context.schedule) source->context.schedule(source->context.info, rl, mode);
  cfrt::wakeIfOther(rl);
}

void CFRunLoopRemoveSource(CFRunLoopRef rl, CFRunLoopSourceRef source, CFStringRef mode) {
  if (!rl || !source) return;
  {
    std::lock_guard<std::mutex> hold(cfrt::loopLock());
    if (!eraseOne(rl->sources, source)) return;
    eraseOne(source->loops, rl);
  }
  if (source->context.cancel) source->context.cancel(source->context.info, rl, mode);
  CFRelease(source);
}

Boolean CFRunLoopContainsSource(CFRunLoopRef rl, CFRunLoopSourceRef source, CFStringRef) {
  if (!rl || !source) return false;
  std::lock_guard<std::mutex> hold(cfrt::loopLock());
  return std::count(rl->sources.begin(), rl->sources.end(), source) > 0;
}

void CFRunLoopAddTimer(CFRunLoopRef rl, CFRunLoopTimerRef timer, CFStringRef) {
  if (!rl || !timer) return;
  {
    std::lock_guard<std::mutex> hold(cfrt::loopLock());
    // A timer belongs to one loop at a time.
    if (!timer->valid || timer->loop) return;
    CFRetain(timer);
    timer->loop = rl;
    rl->timers.push_back(timer);
  }
  cfrt::wakeIfOther(rl);
}

void CFRunLoopRemoveTimer(CFRunLoopRef rl, CFRunLoopTimerRef timer, CFStringRef) {
  if (!rl || !timer) return;
  {
    std::lock_guard<std::mutex> hold(cfrt::loopLock());
    if (timer->loop != rl || !eraseOne(rl->timers, timer)) return;
    timer->loop = nullptr;
  }
  CFRelease(timer);
}

Boolean CFRunLoopContainsTimer(CFRunLoopRef rl, CFRunLoopTimerRef timer, CFStringRef) {
  if (!rl || !timer) return false;
  std::lock_guard<std::mutex> hold(cfrt::loopLock());
  return timer->loop == rl;
}

// ---- running

namespace {

// Fires the timers that were due when the pass began, earliest first; a
// repeating timer moves to its next due time on its own cadence first, so
// that its call-out may move it again.
void fireTimers(CFRunLoopRef rl, CFAbsoluteTime now) {
  std::vector<CFRunLoopTimerRef> due;
  {
    std::lock_guard<std::mutex> hold(cfrt::loopLock());
    for (CFRunLoopTimerRef t : rl->timers)
      if (t->next <= now) due.push_back(cfrt::retained(t));
  }
  std::stable_sort(due.begin(), due.end(), [](CFRunLoopTimerRef a, CFRunLoopTimerRef b) {
    return a->next < b->next || (a->next == b->next && a->order < b->order);
  });
  for (CFRunLoopTimerRef t : due) {
    bool fire = false;
    bool finished = false;
    {
      std::lock_guard<std::mutex> hold(cfrt::loopLock());
      if (t->valid && t->loop == rl && t->next <= now) {
        fire = true;
        if (t->interval > 0) {
          double missed = std::floor((now - t->next) / t->interval);
          t->next += (missed + 1) * t->interval;
        } else {
          t->valid = false;
          t->loop = nullptr;
          finished = eraseOne(rl->timers, t);
        }
      }
    }
    if (fire && t->callout) t->callout(t, t->context.info);
    if (finished) CFRelease(t);  // the loop's reference
    CFRelease(t);
  }
}

// Runs the signalled version-0 sources in order; true when any ran.
bool performSources(CFRunLoopRef rl) {
  std::vector<CFRunLoopSourceRef> ready;
  {
    std::lock_guard<std::mutex> hold(cfrt::loopLock());
    for (CFRunLoopSourceRef s : rl->sources)
      if (s->signalled && !s->descriptor) ready.push_back(cfrt::retained(s));
  }
  bool ran = false;
  for (CFRunLoopSourceRef s : ready) {
    bool run = false;
    {
      std::lock_guard<std::mutex> hold(cfrt::loopLock());
      // An earlier call-out may have removed it from this loop.
      if (s->valid && s->signalled && std::count(rl->sources.begin(), rl->sources.end(), s)) {
        s->signalled = false;
        run = true;
      }
    }
    if (run && s->context.perform) s->context.perform(s->context.info);
    ran = ran || run;
  }
  releaseAll(ready);
  return ran;
}

struct Watch {
  CFRunLoopSourceRef source;  // retained while the loop sleeps
  CFFileDescriptorRef descriptor;
};

// Collects what the loop sleeps on; false when there is nothing at all.
bool collectWaits(CFRunLoopRef rl, std::vector<Watch>& watches, std::vector<pollfd>& fds,
                  CFAbsoluteTime& nextTimer, bool& signalled) {
  std::lock_guard<std::mutex> hold(cfrt::loopLock());
  fds.push_back({rl->wakeFd, POLLIN, 0});
  for (CFRunLoopSourceRef s : rl->sources) {
    signalled = signalled || (s->signalled && !s->descriptor);
    CFFileDescriptorRef d = s->descriptor;
    if (!d || !d->valid || !d->enabled) continue;
    short events = 0;
    if (d->enabled & kCFFileDescriptorReadCallBack) events |= POLLIN;
    if (d->enabled & kCFFileDescriptorWriteCallBack) events |= POLLOUT;
    CFRetain(s);
    watches.push_back({s, d});
    fds.push_back({d->fd, events, 0});
  }
  for (CFRunLoopTimerRef t : rl->timers) nextTimer = std::min(nextTimer, t->next);
  return !rl->sources.empty() || !rl->timers.empty();
}

void sleepUntil(std::vector<pollfd>& fds, CFAbsoluteTime wakeAt) {
  double wait = wakeAt - CFAbsoluteTimeGetCurrent();
  timespec ts{};
  timespec* bound = nullptr;
  // Beyond a few years the bound is as good as none.
  if (wait < 1e8) {
    wait = std::max(wait, 0.0);
    ts.tv_sec = static_cast<time_t>(wait);
    ts.tv_nsec = static_cast<long>((wait - static_cast<double>(ts.tv_sec)) * 1e9);
    bound = &ts;
  }
  while (ppoll(fds.data(), fds.size(), bound, nullptr) < 0 && errno == EINTR) {
    if (bound) return;  // let the caller recompute the time left
  }
}

// Calls back the descriptors that became ready; true when any did.
bool dispatchDescriptors(CFRunLoopRef rl, const std::vector<Watch>& watches,
                         const std::vector<pollfd>& fds) {
  bool ran = false;
  for (size_t i = 0; i < watches.size(); ++i) {
    short revents = fds[i + 1].revents;
    if (!revents) continue;
    CFFileDescriptorRef d = watches[i].descriptor;
    CFOptionFlags types = 0;
    {
      std::lock_guard<std::mutex> hold(cfrt::loopLock());
      CFRunLoopSourceRef s = watches[i].source;
      if (!s->valid || !d->valid || !std::count(rl->sources.begin(), rl->sources.end(), s))
        continue;
      if (revents & POLLNVAL) {
        // Closed behind our back: waking on it again would spin.
        d->enabled = 0;
        continue;
      }
      if (revents & (POLLIN | POLLHUP | POLLERR)) types |= d->enabled & kCFFileDescriptorReadCallBack;
      if (revents & (POLLOUT | POLLHUP | POLLERR)) types |= d->enabled & kCFFileDescriptorWriteCallBack;
      d->enabled &= ~types;  // one-shot until re-enabled
      if (types) CFRetain(d);
    }
    if (!types) continue;
    if (d->callout) d->callout(d, types, d->context.info);
    CFRelease(d);
    ran = true;
  }
  return ran;
}

void drainWakeUps(CFRunLoopRef rl, const pollfd& wake) {
  uint64_t count;
  if (wake.revents & POLLIN) {
    ssize_t n = read(rl->wakeFd, &count, sizeof count);
    (void)n;
  }
}

CFRunLoopRunResult runLoop(CFRunLoopRef rl, CFOpaqueRunLoop::Frame& frame, CFAbsoluteTime deadline,
                           bool returnAfterSourceHandled) {
  for (;;) {
    fireTimers(rl, CFAbsoluteTimeGetCurrent());
    if (frame.stopped) return kCFRunLoopRunStopped;
    bool handled = performSources(rl);
    if (handled && returnAfterSourceHandled) return kCFRunLoopRunHandledSource;
    if (frame.stopped) return kCFRunLoopRunStopped;

    std::vector<Watch> watches;
    std::vector<pollfd> fds;
    CFAbsoluteTime wakeAt = deadline;
    bool signalled = false;
    if (!collectWaits(rl, watches, fds, wakeAt, signalled)) return kCFRunLoopRunFinished;
    // A call-out that signalled a source of this loop gets it run next pass.
    sleepUntil(fds, signalled ? 0 : wakeAt);
    drainWakeUps(rl, fds[0]);
    handled = dispatchDescriptors(rl, watches, fds);
    for (const Watch& w : watches) CFRelease(w.source);
    if (handled && returnAfterSourceHandled) return kCFRunLoopRunHandledSource;
    if (frame.stopped) return kCFRunLoopRunStopped;
    if (CFAbsoluteTimeGetCurrent() >= deadline) return kCFRunLoopRunTimedOut;
  }
}

}  // namespace

CFRunLoopRunResult CFRunLoopRunInMode(CFStringRef, CFTimeInterval seconds,
                                      Boolean returnAfterSourceHandled) {
  CFRunLoopRef rl = CFRunLoopGetCurrent();
  CFOpaqueRunLoop::Frame frame;
  {
    std::lock_guard<std::mutex> hold(cfrt::loopLock());
    if (rl->pendingStop) {
      rl->pendingStop = false;
      return kCFRunLoopRunStopped;
    }
    rl->frames.push_back(&frame);
  }
  CFAbsoluteTime deadline = CFAbsoluteTimeGetCurrent() + (seconds > 0 ? seconds : 0);
  CFRunLoopRunResult result = runLoop(rl, frame, deadline, returnAfterSourceHandled);
  {
    std::lock_guard<std::mutex> hold(cfrt::loopLock());
    rl->frames.pop_back();
  }
  return result;
}

void CFRunLoopRun(void) {
  for (;;) {
    CFRunLoopRunResult r = CFRunLoopRunInMode(kCFRunLoopDefaultMode, 1e10, false);
    if (r == kCFRunLoopRunStopped || r == kCFRunLoopRunFinished) return;
  }
}
