// Stand-in for the application event loop and event-loop timers, built on
// the main thread's CFRunLoop. A source that never fires keeps the loop
// waiting (and not finished) while no timer or descriptor is due; its
// signal is how QuitApplicationEventLoop wakes the loop from any thread.
#include <atomic>

#include "Front.h"

struct OpaqueEventLoopRef {
  CFRunLoopRef loop;
};

struct OpaqueEventLoopTimerRef {
  CFRunLoopTimerRef timer;
  EventLoopTimerUPP proc;
  void* data;
};

namespace {

std::atomic<bool> quitAsked{false};
std::atomic<bool> loopRunning{false};

void stopMainLoop(void*) { CFRunLoopStop(CFRunLoopGetMain()); }

CFRunLoopSourceRef quitSource() {
  static CFRunLoopSourceRef source = [] {
    CFRunLoopSourceContext context{};
    context.perform = stopMainLoop;
    CFRunLoopSourceRef s = CFRunLoopSourceCreate(kCFAllocatorDefault, 0, &context);
    CFRunLoopAddSource(CFRunLoopGetMain(), s, kCFRunLoopCommonModes);
    return s;
  }();
  return source;
}

void fireTimer(CFRunLoopTimerRef, void* info) {
  auto* t = static_cast<OpaqueEventLoopTimerRef*>(info);
  t->proc(t, t->data);
}

}  // namespace

void RunApplicationEventLoop(void) {
  if (CFRunLoopGetCurrent() != CFRunLoopGetMain()) return;
  quitSource();
  // Without a shown window no front routes the stop signals; the loop does,
  // so that a stop signal still ends it.
  if (!carbon::currentFront()) carbon::routeSignals(false);
  loopRunning = true;
  while (!quitAsked.exchange(false)) CFRunLoopRunInMode(kCFRunLoopDefaultMode, 1.0e9, false);
  loopRunning = false;
}

namespace carbon {
bool applicationLoopRunning() { return loopRunning; }
}  // namespace carbon

void QuitApplicationEventLoop(void) {
  quitAsked = true;
  CFRunLoopSourceSignal(quitSource());
  CFRunLoopWakeUp(CFRunLoopGetMain());
}

EventLoopRef GetMainEventLoop(void) {
  static OpaqueEventLoopRef main{CFRunLoopGetMain()};
  return &main;
}

EventLoopTimerUPP NewEventLoopTimerUPP(EventLoopTimerProcPtr userRoutine) { return userRoutine; }

OSStatus InstallEventLoopTimer(EventLoopRef inEventLoop, EventTimerInterval inFireDelay,
                               EventTimerInterval inInterval, EventLoopTimerUPP inTimerProc, void* inTimerData,
                               EventLoopTimerRef* outTimer) {
  if (outTimer) *outTimer = nullptr;
  if (!inEventLoop || !inTimerProc || !outTimer || inInterval < 0 || !(inFireDelay == inFireDelay))
    return paramErr;
  auto* t = new OpaqueEventLoopTimerRef{nullptr, inTimerProc, inTimerData};
  CFRunLoopTimerContext context{};
  context.info = t;
  double delay = inFireDelay > 0 ? inFireDelay : 0;
  t->timer = CFRunLoopTimerCreate(kCFAllocatorDefault, CFAbsoluteTimeGetCurrent() + delay, inInterval, 0, 0,
                                  fireTimer, &context);
  if (!t->timer) {
    delete t;
    return paramErr;
  }
  CFRunLoopAddTimer(inEventLoop->loop, t->timer, kCFRunLoopCommonModes);
  *outTimer = t;
  return noErr;
}

OSStatus RemoveEventLoopTimer(EventLoopTimerRef inTimer) {
  if (!inTimer) return paramErr;
  CFRunLoopTimerInvalidate(inTimer->timer);
  CFRelease(inTimer->timer);
  delete inTimer;
  return noErr;
}
