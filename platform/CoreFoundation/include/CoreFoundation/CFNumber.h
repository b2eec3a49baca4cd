// Stand-in for CFNumber: signed integers only (no floating point types).
#pragma once

#include <CoreFoundation/CFBase.h>

typedef const struct CFOpaqueNumber* CFNumberRef;
typedef CFIndex CFNumberType;
enum {
  kCFNumberSInt8Type = 1,
  kCFNumberSInt16Type = 2,
  kCFNumberSInt32Type = 3,
  kCFNumberSInt64Type = 4,
  kCFNumberIntType = 9,
};

CF_EXTERN_C_BEGIN

CFTypeID CFNumberGetTypeID(void);
// Null for a type other than those above.
CFNumberRef CFNumberCreate(CFAllocatorRef alloc, CFNumberType type, const void* valuePtr);
// Stores the value cut to the asked type; false when it did not fit
// (or the type is unknown, which stores nothing).
Boolean CFNumberGetValue(CFNumberRef number, CFNumberType type, void* valuePtr);

CF_EXTERN_C_END
