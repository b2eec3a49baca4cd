// Stand-in for version-0 run-loop sources: signalled from any thread, run
// on the loops that hold them. No version-1 (Mach port) sources.
#include <CoreFoundation/CFRunLoop.h>

#include <algorithm>

#include "RunLoopInternal.h"

// Creates, signals and invalidates the sources whose perform callback a run loop calls. Signalling
// only sets a flag under the loop lock; a pass of a loop that holds the source clears the flag and
// makes the call. Membership is kept on both sides, in the source's loops and in each loop's
// sources, and the two lists change together under that lock.
CFOpaqueRunLoopSource::~CFOpaqueRunLoopSource() {
  if (descriptor) {
    {
      std::lock_guard<std::mutex> hold(cfrt::loopLock());
      descriptor->source = nullptr;
    }
    CFRelease(descriptor);
  }
  if (context.release) context.release(context.info);
}

bool CFOpaqueRunLoopSource::equals(const cfrt::Object& other) const {
  const auto& o = static_cast<const CFOpaqueRunLoopSource&>(other);
  if (context.equal && context.equal == o.context.equal) return context.equal(context.info, o.context.info);
  return this == &o;
}

CFHashCode CFOpaqueRunLoopSource::hash() const {
  return context.hash ? context.hash(context.info) : Object::hash();
}

CFTypeID CFRunLoopSourceGetTypeID(void) {
  static const CFTypeID id = cfrt::registerType();
  return id;
}

CFRunLoopSourceRef CFRunLoopSourceCreate(CFAllocatorRef, CFIndex order,
                                         CFRunLoopSourceContext* context) {
  if (!context || context->version != 0) return nullptr;
  CFRunLoopSourceContext c = *context;
  // The callback may hand back a different pointer; that one is stored and later passed to
  // release.
  if (c.retain) c.info = const_cast<void*>(c.retain(c.info));
  return new CFOpaqueRunLoopSource(order, c);
}

// Signals do not add up: two before a pass give one perform. This does not wake a sleeping loop,
// so another thread follows it with CFRunLoopWakeUp.
void CFRunLoopSourceSignal(CFRunLoopSourceRef source) {
  if (!source) return;
  std::lock_guard<std::mutex> hold(cfrt::loopLock());
  source->signalled = true;
}

void CFRunLoopSourceInvalidate(CFRunLoopSourceRef source) {
  if (!source) return;
  std::vector<CFRunLoopRef> held;
  {
    std::lock_guard<std::mutex> hold(cfrt::loopLock());
    if (!source->valid) return;
    source->valid = false;
    source->signalled = false;
    // Emptying the list here lets the cancel callbacks and releases below run without the lock.
    held.swap(source->loops);
    for (CFRunLoopRef rl : held)
      rl->sources.erase(std::find(rl->sources.begin(), rl->sources.end(), source));
  }
  for (CFRunLoopRef rl : held) {
    if (source->context.cancel) source->context.cancel(source->context.info, rl, kCFRunLoopDefaultMode);
    CFRelease(source);  // each loop's reference
  }
}

Boolean CFRunLoopSourceIsValid(CFRunLoopSourceRef source) {
  if (!source) return false;
  std::lock_guard<std::mutex> hold(cfrt::loopLock());
  return source->valid;
}
