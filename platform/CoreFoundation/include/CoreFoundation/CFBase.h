// Stand-in for the base of CoreFoundation: the scalar types, the object
// references and reference counting. Allocators are accepted and ignored;
// every object comes from the C++ heap.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define CF_EXTERN_C_BEGIN extern "C" {
#define CF_EXTERN_C_END }
#else
#define CF_EXTERN_C_BEGIN
#define CF_EXTERN_C_END
#endif

typedef unsigned char Boolean;
typedef uint8_t UInt8;
typedef int8_t SInt8;
typedef uint16_t UInt16;
typedef int16_t SInt16;
typedef uint32_t UInt32;
typedef int32_t SInt32;
typedef uint64_t UInt64;
typedef int64_t SInt64;
typedef SInt32 OSStatus;
typedef UInt32 OSType;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

typedef long CFIndex;
typedef unsigned long CFOptionFlags;
typedef unsigned long CFHashCode;
typedef unsigned long CFTypeID;

typedef const void* CFTypeRef;

// Allocators are not modelled: pass kCFAllocatorDefault (null).
typedef const struct CFOpaqueAllocator* CFAllocatorRef;
#define kCFAllocatorDefault ((CFAllocatorRef)0)

typedef const struct CFOpaqueString* CFStringRef;

CF_EXTERN_C_BEGIN

// A null reference is ignored by both, so that clean-up paths stay simple.
CFTypeRef CFRetain(CFTypeRef object);
void CFRelease(CFTypeRef object);
// Objects that live for the whole process (constant strings, UUIDs)
// report a very large count that retain and release leave unchanged.
CFIndex CFGetRetainCount(CFTypeRef object);
// Objects of different kinds are never equal; null equals only null.
Boolean CFEqual(CFTypeRef a, CFTypeRef b);
CFHashCode CFHash(CFTypeRef object);
CFTypeID CFGetTypeID(CFTypeRef object);

CF_EXTERN_C_END
