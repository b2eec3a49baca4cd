// Stand-in for the platform's clock: absolute time in seconds since
// 1 January 2001 00:00 UTC, read from the wall clock. No dates or calendars.
#pragma once

#include <CoreFoundation/CFBase.h>

typedef double CFTimeInterval;
typedef CFTimeInterval CFAbsoluteTime;

#define kCFAbsoluteTimeIntervalSince1970 978307200.0

CF_EXTERN_C_BEGIN

CFAbsoluteTime CFAbsoluteTimeGetCurrent(void);

CF_EXTERN_C_END
