// Stand-in for CFRunLoop: one run loop per thread, version-0 sources that
// other threads signal, timers, and (in CFFileDescriptor.h) sources that wake
// on a readable file descriptor. Every mode is treated as the default mode.
// No observers, no version-1 (Mach port) sources.
//
// The loop sleeps in poll() until a timer is due, a watched descriptor is
// readable or another thread wakes it; it never wakes on its own. Call-outs
// run on the loop's thread with no lock of the loop held, so they may add
// and remove sources and timers, stop the loop or run it again (nested).
// Signal, wake-up and stop are safe from any thread; so are adding and
// removing sources and timers.
#pragma once

#include <CoreFoundation/CFBase.h>
#include <CoreFoundation/CFDate.h>
#include <CoreFoundation/CFString.h>

typedef struct CFOpaqueRunLoop* CFRunLoopRef;
typedef struct CFOpaqueRunLoopSource* CFRunLoopSourceRef;
typedef struct CFOpaqueRunLoopTimer* CFRunLoopTimerRef;

typedef SInt32 CFRunLoopRunResult;
enum {
  kCFRunLoopRunFinished = 1,  // nothing left to wait for
  kCFRunLoopRunStopped = 2,
  kCFRunLoopRunTimedOut = 3,
  kCFRunLoopRunHandledSource = 4,
};

typedef struct {
  CFIndex version;  // 0
  void* info;
  const void* (*retain)(const void* info);
  void (*release)(const void* info);
  CFStringRef (*copyDescription)(const void* info);
  Boolean (*equal)(const void* info1, const void* info2);
  CFHashCode (*hash)(const void* info);
  void (*schedule)(void* info, CFRunLoopRef rl, CFStringRef mode);
  void (*cancel)(void* info, CFRunLoopRef rl, CFStringRef mode);
  void (*perform)(void* info);
} CFRunLoopSourceContext;

typedef struct {
  CFIndex version;  // 0
  void* info;
  const void* (*retain)(const void* info);
  void (*release)(const void* info);
  CFStringRef (*copyDescription)(const void* info);
} CFRunLoopTimerContext;

typedef void (*CFRunLoopTimerCallBack)(CFRunLoopTimerRef timer, void* info);

CF_EXTERN_C_BEGIN

extern const CFStringRef kCFRunLoopDefaultMode;
extern const CFStringRef kCFRunLoopCommonModes;

CFTypeID CFRunLoopGetTypeID(void);
// Made on first use; not to be released by the caller.
CFRunLoopRef CFRunLoopGetCurrent(void);
// The run loop of the process's main thread, from any thread.
CFRunLoopRef CFRunLoopGetMain(void);

// Runs the current thread's loop until it is stopped or has nothing left.
void CFRunLoopRun(void);
// Runs the current thread's loop for at most `seconds`; with
// returnAfterSourceHandled, returns after the first source (not timer) ran.
// A stop asked while the loop was not running ends the next run at once.
CFRunLoopRunResult CFRunLoopRunInMode(CFStringRef mode, CFTimeInterval seconds,
                                      Boolean returnAfterSourceHandled);
// Ends the innermost running CFRunLoopRun / CFRunLoopRunInMode of rl.
void CFRunLoopStop(CFRunLoopRef rl);
void CFRunLoopWakeUp(CFRunLoopRef rl);

// The loop retains what is added and releases it when removed.
void CFRunLoopAddSource(CFRunLoopRef rl, CFRunLoopSourceRef source, CFStringRef mode);
void CFRunLoopRemoveSource(CFRunLoopRef rl, CFRunLoopSourceRef source, CFStringRef mode);
Boolean CFRunLoopContainsSource(CFRunLoopRef rl, CFRunLoopSourceRef source, CFStringRef mode);
void CFRunLoopAddTimer(CFRunLoopRef rl, CFRunLoopTimerRef timer, CFStringRef mode);
void CFRunLoopRemoveTimer(CFRunLoopRef rl, CFRunLoopTimerRef timer, CFStringRef mode);
Boolean CFRunLoopContainsTimer(CFRunLoopRef rl, CFRunLoopTimerRef timer, CFStringRef mode);

CFTypeID CFRunLoopSourceGetTypeID(void);
// Sources of a lower order run first. Null for a context version other than 0.
CFRunLoopSourceRef CFRunLoopSourceCreate(CFAllocatorRef alloc, CFIndex order,
                                         CFRunLoopSourceContext* context);
// Marks the source to run on the next pass of its loops; from another
// thread, follow with CFRunLoopWakeUp.
void CFRunLoopSourceSignal(CFRunLoopSourceRef source);
// Removes the source from every loop; it never runs again.
void CFRunLoopSourceInvalidate(CFRunLoopSourceRef source);
Boolean CFRunLoopSourceIsValid(CFRunLoopSourceRef source);

CFTypeID CFRunLoopTimerGetTypeID(void);
// First fires at fireDate, then every `interval` seconds after that due
// time (missed firings are skipped, the cadence kept); interval 0 fires once.
CFRunLoopTimerRef CFRunLoopTimerCreate(CFAllocatorRef alloc, CFAbsoluteTime fireDate,
                                       CFTimeInterval interval, CFOptionFlags flags, CFIndex order,
                                       CFRunLoopTimerCallBack callout,
                                       CFRunLoopTimerContext* context);
void CFRunLoopTimerSetNextFireDate(CFRunLoopTimerRef timer, CFAbsoluteTime fireDate);
CFAbsoluteTime CFRunLoopTimerGetNextFireDate(CFRunLoopTimerRef timer);
CFTimeInterval CFRunLoopTimerGetInterval(CFRunLoopTimerRef timer);
// Removes the timer from its loop; it never fires again.
void CFRunLoopTimerInvalidate(CFRunLoopTimerRef timer);
Boolean CFRunLoopTimerIsValid(CFRunLoopTimerRef timer);

CF_EXTERN_C_END
