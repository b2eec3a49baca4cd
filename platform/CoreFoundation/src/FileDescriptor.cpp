// Stand-in for CFFileDescriptor: one-shot read and write call-backs
// delivered through a run-loop source that the loop polls.
#include <CoreFoundation/CFFileDescriptor.h>

#include <unistd.h>

#include "RunLoopInternal.h"

// Ties a descriptor to a run-loop source and keeps the mask of call-back kinds that are switched
// on. Enabling adds to the mask and wakes the loops that hold the source; invalidation clears the
// mask, takes the source out of its loops and then closes the descriptor if asked. Outside this
// destructor, the validity flag, the mask and the source pointer are used under the lock shared
// with the run loops. The destructor closes only a still valid object, so an earlier invalidation
// does not lead to a second close.
CFOpaqueFileDescriptor::~CFOpaqueFileDescriptor() {
  if (valid && closeOnInvalidate) close(fd);
  if (context.release) context.release(context.info);
}

CFTypeID CFFileDescriptorGetTypeID(void) {
  static const CFTypeID id = cfrt::registerType();
  return id;
}

CFFileDescriptorRef CFFileDescriptorCreate(CFAllocatorRef, CFFileDescriptorNativeDescriptor fd,
                                           Boolean closeOnInvalidate,
                                           CFFileDescriptorCallBack callout,
                                           const CFFileDescriptorContext* context) {
  if (fd < 0) return nullptr;
  CFFileDescriptorContext c{};
  if (context) {
    // Checked before retain is called, so a refused context leaves no reference behind.
    if (context->version != 0) return nullptr;
    c = *context;
    if (c.retain) c.info = c.retain(c.info);
  }
  return new CFOpaqueFileDescriptor(fd, closeOnInvalidate, callout, c);
}

CFFileDescriptorNativeDescriptor CFFileDescriptorGetNativeDescriptor(CFFileDescriptorRef f) {
  return f ? f->fd : -1;
}

void CFFileDescriptorEnableCallBacks(CFFileDescriptorRef f, CFOptionFlags callBackTypes) {
  if (!f) return;
  std::lock_guard<std::mutex> hold(cfrt::loopLock());
  if (!f->valid) return;
  f->enabled |= callBackTypes & (kCFFileDescriptorReadCallBack | kCFFileDescriptorWriteCallBack);
  // Loops asleep without this descriptor in their set must look again;
  // under the lock so that none of them goes away meanwhile.
  if (f->source)
    for (CFRunLoopRef rl : f->source->loops) cfrt::wakeIfOther(rl);
}

void CFFileDescriptorDisableCallBacks(CFFileDescriptorRef f, CFOptionFlags callBackTypes) {
  if (!f) return;
  std::lock_guard<std::mutex> hold(cfrt::loopLock());
  f->enabled &= ~callBackTypes;
}

CFRunLoopSourceRef CFFileDescriptorCreateRunLoopSource(CFAllocatorRef, CFFileDescriptorRef f,
                                                       CFIndex order) {
  if (!f) return nullptr;
  std::lock_guard<std::mutex> hold(cfrt::loopLock());
  if (!f->valid) return nullptr;
  if (!f->source) {
    auto* s = new CFOpaqueRunLoopSource(order, CFRunLoopSourceContext{});
    s->descriptor = cfrt::retained(f);
    // Stored without a retain: the new source's first reference goes to the caller. The source
    // retains f, so a reference back would form a cycle that never frees either.
    f->source = s;
    return s;
  }
  return cfrt::retained(f->source);
}

void CFFileDescriptorInvalidate(CFFileDescriptorRef f) {
  if (!f) return;
  CFRunLoopSourceRef source = nullptr;
  {
    std::lock_guard<std::mutex> hold(cfrt::loopLock());
    if (!f->valid) return;
    // Cleared under the lock, so of several calls just one gets past the check above and closes
    // the descriptor.
    f->valid = false;
    f->enabled = 0;
    // This reference keeps the source alive once the lock is let go.
    if (f->source) source = cfrt::retained(f->source);
  }
  if (source) {
    CFRunLoopSourceInvalidate(source);
    CFRelease(source);
  }
  if (f->closeOnInvalidate) close(f->fd);
}

Boolean CFFileDescriptorIsValid(CFFileDescriptorRef f) {
  if (!f) return false;
  std::lock_guard<std::mutex> hold(cfrt::loopLock());
  return f->valid;
}
