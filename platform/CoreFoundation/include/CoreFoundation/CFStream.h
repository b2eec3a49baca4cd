// Stand-in for CFReadStream on files. No write streams, no stream clients
// or run-loop scheduling, no properties.
#pragma once

#include <CoreFoundation/CFBase.h>
#include <CoreFoundation/CFURL.h>

typedef struct CFOpaqueReadStream* CFReadStreamRef;

CF_EXTERN_C_BEGIN

CFTypeID CFReadStreamGetTypeID(void);
// Null when the URL is not a file URL; the file is opened by CFReadStreamOpen.
CFReadStreamRef CFReadStreamCreateWithFile(CFAllocatorRef alloc, CFURLRef fileURL);
// False when the file cannot be opened or the stream was opened before.
Boolean CFReadStreamOpen(CFReadStreamRef stream);
// Bytes read (up to bufferLength), 0 at the end of the file, -1 on an error
// or when the stream is not open.
CFIndex CFReadStreamRead(CFReadStreamRef stream, UInt8* buffer, CFIndex bufferLength);
void CFReadStreamClose(CFReadStreamRef stream);

CF_EXTERN_C_END
