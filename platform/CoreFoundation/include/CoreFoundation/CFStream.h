// Stand-in for CFReadStream on files. No write streams, no stream clients
// or run-loop scheduling, no properties.
#pragma once

#include <CoreFoundation/CFBase.h>
#include <CoreFoundation/CFURL.h>

typedef struct CFOpaqueReadStream* CFReadStreamRef;

// Why a stream failed. The stand-in reports POSIX errors only.
typedef struct {
  CFIndex domain;
  SInt32 error;
} CFStreamError;
enum { kCFStreamErrorDomainPOSIX = 1 };

CF_EXTERN_C_BEGIN

CFTypeID CFReadStreamGetTypeID(void);
// Null when the URL is not a file URL; the file is opened by CFReadStreamOpen.
CFReadStreamRef CFReadStreamCreateWithFile(CFAllocatorRef alloc, CFURLRef fileURL);
// False when the file cannot be opened or the stream was opened before. Only
// regular files open, without blocking: anything else fails with EINVAL (a
// directory with EISDIR).
Boolean CFReadStreamOpen(CFReadStreamRef stream);
// The error of the last failed open or read; domain 0 when there was none.
CFStreamError CFReadStreamGetError(CFReadStreamRef stream);
// Bytes read (up to bufferLength), 0 at the end of the file, -1 on an error
// or when the stream is not open.
CFIndex CFReadStreamRead(CFReadStreamRef stream, UInt8* buffer, CFIndex bufferLength);
void CFReadStreamClose(CFReadStreamRef stream);

CF_EXTERN_C_END
