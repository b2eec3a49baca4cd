// Stand-in for run-loop timers: a due time and an optional interval. The
// loop does the firing; this file holds the timer's own calls. No
// tolerance, no flags.
#include <CoreFoundation/CFRunLoop.h>

#include <algorithm>

#include "RunLoopInternal.h"

CFOpaqueRunLoopTimer::~CFOpaqueRunLoopTimer() {
  if (context.release) context.release(context.info);
}

CFTypeID CFRunLoopTimerGetTypeID(void) {
  static const CFTypeID id = cfrt::registerType();
  return id;
}

CFRunLoopTimerRef CFRunLoopTimerCreate(CFAllocatorRef, CFAbsoluteTime fireDate,
                                       CFTimeInterval interval, CFOptionFlags, CFIndex order,
                                       CFRunLoopTimerCallBack callout,
                                       CFRunLoopTimerContext* context) {
  CFRunLoopTimerContext c{};
  if (context) {
    if (context->version != 0) return nullptr;
    c = *context;
    if (c.retain) c.info = const_cast<void*>(c.retain(c.info));
  }
  return new CFOpaqueRunLoopTimer(fireDate, interval, order, callout, c);
}

void CFRunLoopTimerSetNextFireDate(CFRunLoopTimerRef timer, CFAbsoluteTime fireDate) {
  if (!timer) return;
  std::lock_guard<std::mutex> hold(cfrt::loopLock());
  timer->next = fireDate;
  // Its loop may be sleeping towards the old date. Under the lock, so that
  // the loop cannot go away meanwhile.
  cfrt::wakeIfOther(timer->loop);
}

CFAbsoluteTime CFRunLoopTimerGetNextFireDate(CFRunLoopTimerRef timer) {
  if (!timer) return 0;
  std::lock_guard<std::mutex> hold(cfrt::loopLock());
  return timer->next;
}

CFTimeInterval CFRunLoopTimerGetInterval(CFRunLoopTimerRef timer) {
  return timer ? timer->interval : 0;
}

void CFRunLoopTimerInvalidate(CFRunLoopTimerRef timer) {
  if (!timer) return;
  bool held = false;
  {
    std::lock_guard<std::mutex> hold(cfrt::loopLock());
    timer->valid = false;
    if (timer->loop) {
      auto& timers = timer->loop->timers;
      timers.erase(std::find(timers.begin(), timers.end(), timer));
      timer->loop = nullptr;
      held = true;
    }
  }
  if (held) CFRelease(timer);  // the loop's reference
}

Boolean CFRunLoopTimerIsValid(CFRunLoopTimerRef timer) {
  if (!timer) return false;
  std::lock_guard<std::mutex> hold(cfrt::loopLock());
  return timer->valid;
}
