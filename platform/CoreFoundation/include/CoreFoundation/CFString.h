// Stand-in for CFString: immutable strings made from C strings in ASCII or
// UTF-8, read back as C strings. No mutable strings, formatting or
// comparison options.
#pragma once

#include <CoreFoundation/CFBase.h>

typedef UInt32 CFStringEncoding;
enum {
  kCFStringEncodingASCII = 0x0600,
  kCFStringEncodingUTF8 = 0x08000100,
};

CF_EXTERN_C_BEGIN

CFTypeID CFStringGetTypeID(void);
// Null when the bytes are not valid in the encoding.
CFStringRef CFStringCreateWithCString(CFAllocatorRef alloc, const char* cString,
                                      CFStringEncoding encoding);
// False when the text does not fit in bufferSize bytes with its terminator
// or cannot be written in the encoding; the buffer then holds "" if it has room.
Boolean CFStringGetCString(CFStringRef string, char* buffer, CFIndex bufferSize,
                           CFStringEncoding encoding);
// Length in UTF-16 code units, as the platform counts.
CFIndex CFStringGetLength(CFStringRef string);

// Backs CFSTR: one shared, never-freed string per distinct literal text.
CFStringRef CFStringGetConstant(const char* utf8Literal);

CF_EXTERN_C_END

#define CFSTR(literal) CFStringGetConstant("" literal "")
