// Stand-in for CFData: immutable byte buffers (CoreGraphics hands out
// image pixels this way). No mutable data.
#pragma once

#include <CoreFoundation/CFBase.h>

typedef const struct CFOpaqueData* CFDataRef;

CF_EXTERN_C_BEGIN

CFTypeID CFDataGetTypeID(void);
CFDataRef CFDataCreate(CFAllocatorRef alloc, const UInt8* bytes, CFIndex length);
CFIndex CFDataGetLength(CFDataRef data);
const UInt8* CFDataGetBytePtr(CFDataRef data);

CF_EXTERN_C_END
