// Stand-in for CFFileDescriptor: a run-loop source that calls back when a
// descriptor becomes readable (or writable). Call-backs are one-shot: each
// firing disables that kind until it is enabled again, usually from inside
// the call-back. End of file, a hang-up or an error count as readable so
// that the call-back sees them on its next read.
#pragma once

#include <CoreFoundation/CFBase.h>
#include <CoreFoundation/CFRunLoop.h>

typedef int CFFileDescriptorNativeDescriptor;
typedef struct CFOpaqueFileDescriptor* CFFileDescriptorRef;

enum {
  kCFFileDescriptorReadCallBack = 1UL << 0,
  kCFFileDescriptorWriteCallBack = 1UL << 1,
};

typedef void (*CFFileDescriptorCallBack)(CFFileDescriptorRef f, CFOptionFlags callBackTypes,
                                         void* info);

typedef struct {
  CFIndex version;  // 0
  void* info;
  void* (*retain)(void* info);
  void (*release)(void* info);
  CFStringRef (*copyDescription)(void* info);
} CFFileDescriptorContext;

CF_EXTERN_C_BEGIN

CFTypeID CFFileDescriptorGetTypeID(void);
// Null for a negative descriptor. With closeOnInvalidate the descriptor is
// closed when the object is invalidated or freed.
CFFileDescriptorRef CFFileDescriptorCreate(CFAllocatorRef alloc, CFFileDescriptorNativeDescriptor fd,
                                           Boolean closeOnInvalidate,
                                           CFFileDescriptorCallBack callout,
                                           const CFFileDescriptorContext* context);
CFFileDescriptorNativeDescriptor CFFileDescriptorGetNativeDescriptor(CFFileDescriptorRef f);
void CFFileDescriptorEnableCallBacks(CFFileDescriptorRef f, CFOptionFlags callBackTypes);
void CFFileDescriptorDisableCallBacks(CFFileDescriptorRef f, CFOptionFlags callBackTypes);
// The source (one per descriptor object, made on first call) to add to a
// run loop; the caller releases its reference.
CFRunLoopSourceRef CFFileDescriptorCreateRunLoopSource(CFAllocatorRef alloc, CFFileDescriptorRef f,
                                                       CFIndex order);
// Removes its source from every loop and closes the descriptor if asked.
void CFFileDescriptorInvalidate(CFFileDescriptorRef f);
Boolean CFFileDescriptorIsValid(CFFileDescriptorRef f);

CF_EXTERN_C_END
