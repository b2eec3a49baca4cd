// Stand-in for CFURL: file-system URLs made from POSIX paths. No network
// URLs, no relative URLs (resolving against a base does nothing).
#pragma once

#include <CoreFoundation/CFBase.h>

typedef const struct CFOpaqueURL* CFURLRef;
typedef CFIndex CFURLPathStyle;
enum { kCFURLPOSIXPathStyle = 0 };

CF_EXTERN_C_BEGIN

CFTypeID CFURLGetTypeID(void);
// Null for a path style other than POSIX or an empty path.
CFURLRef CFURLCreateWithFileSystemPath(CFAllocatorRef alloc, CFStringRef filePath,
                                       CFURLPathStyle pathStyle, Boolean isDirectory);
// False when the path and its terminator do not fit in maxBufLen bytes.
Boolean CFURLGetFileSystemRepresentation(CFURLRef url, Boolean resolveAgainstBase, UInt8* buffer,
                                         CFIndex maxBufLen);

CF_EXTERN_C_END
