// The run loop's objects. One process-wide lock guards every list of every
// loop, source, timer and descriptor below; it is never held while a
// call-out runs or while a reference is released (a release may free an
// object whose destructor takes the lock).
#pragma once

#include <CoreFoundation/CFFileDescriptor.h>
#include <CoreFoundation/CFRunLoop.h>
#include <CoreFoundation/CFRuntime.h>

#include <atomic>
#include <mutex>
#include <vector>

namespace cfrt {
std::mutex& loopLock();
// Wakes rl unless the caller is rl's own thread, which looks again before
// it sleeps anyway.
void wakeIfOther(CFRunLoopRef rl);
// Takes a reference and hands back the same pointer, typed.
template <typename T>
T retained(T ref) {
  CFRetain(ref);
  return ref;
}
}  // namespace cfrt

struct CFOpaqueRunLoop : cfrt::Object {
  CFOpaqueRunLoop();
  ~CFOpaqueRunLoop() override;
  CFTypeID typeID() const override { return CFRunLoopGetTypeID(); }

  // One per running CFRunLoopRunInMode, innermost last.
  struct Frame {
    std::atomic<bool> stopped{false};
  };

  int wakeFd;                              // eventfd
  std::vector<CFRunLoopSourceRef> sources;  // retained, by order
  std::vector<CFRunLoopTimerRef> timers;    // retained
  std::vector<Frame*> frames;
  bool pendingStop = false;
};

struct CFOpaqueRunLoopSource : cfrt::Object {
  CFOpaqueRunLoopSource(CFIndex o, const CFRunLoopSourceContext& c) : order(o), context(c) {}
  ~CFOpaqueRunLoopSource() override;
  CFTypeID typeID() const override { return CFRunLoopSourceGetTypeID(); }
  bool equals(const cfrt::Object& other) const override;
  CFHashCode hash() const override;

  const CFIndex order;
  const CFRunLoopSourceContext context;
  CFFileDescriptorRef descriptor = nullptr;  // retained; for descriptor sources only
  bool valid = true;
  bool signalled = false;
  std::vector<CFRunLoopRef> loops;  // the loops holding this source
};

struct CFOpaqueRunLoopTimer : cfrt::Object {
  CFOpaqueRunLoopTimer(CFAbsoluteTime first, CFTimeInterval every, CFIndex o,
                       CFRunLoopTimerCallBack cb, const CFRunLoopTimerContext& c)
      : next(first), interval(every > 0 ? every : 0), order(o), callout(cb), context(c) {}
  ~CFOpaqueRunLoopTimer() override;
  CFTypeID typeID() const override { return CFRunLoopTimerGetTypeID(); }

  CFAbsoluteTime next;
  const CFTimeInterval interval;
  const CFIndex order;
  const CFRunLoopTimerCallBack callout;
  const CFRunLoopTimerContext context;
  bool valid = true;
  CFRunLoopRef loop = nullptr;  // the one loop holding this timer
};

struct CFOpaqueFileDescriptor : cfrt::Object {
  CFOpaqueFileDescriptor(int d, bool closing, CFFileDescriptorCallBack cb,
                         const CFFileDescriptorContext& c)
      : fd(d), closeOnInvalidate(closing), callout(cb), context(c) {}
  ~CFOpaqueFileDescriptor() override;
  CFTypeID typeID() const override { return CFFileDescriptorGetTypeID(); }

  const int fd;
  const bool closeOnInvalidate;
  const CFFileDescriptorCallBack callout;
  const CFFileDescriptorContext context;
  bool valid = true;
  CFOptionFlags enabled = 0;
  CFRunLoopSourceRef source = nullptr;  // not retained: the source retains this
};
