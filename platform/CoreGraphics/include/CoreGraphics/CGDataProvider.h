// Stand-in for CGDataProvider: a whole file or a CFData held in memory.
// No sequential or direct-access providers with call-backs.
#pragma once

#include <CoreFoundation/CFData.h>
#include <CoreFoundation/CFURL.h>
#include <CoreGraphics/CGBase.h>

typedef struct CGOpaqueDataProvider* CGDataProviderRef;

CF_EXTERN_C_BEGIN

CFTypeID CGDataProviderGetTypeID(void);
// Reads the file at once; null when it cannot be read, is not a plain
// file or is over 64 MiB.
CGDataProviderRef CGDataProviderCreateWithURL(CFURLRef url);
CGDataProviderRef CGDataProviderCreateWithCFData(CFDataRef data);
// A copy of the provider's bytes; the caller releases it.
CFDataRef CGDataProviderCopyData(CGDataProviderRef provider);
CGDataProviderRef CGDataProviderRetain(CGDataProviderRef provider);
void CGDataProviderRelease(CGDataProviderRef provider);

CF_EXTERN_C_END
