// Stand-in for CGImage: PNG images decoded at creation to 8-bit RGBA
// (not premultiplied, rows top to bottom, 4 * width bytes a row), which is
// what the window fronts draw from. Decode arrays, interpolation and
// rendering intents are accepted and ignored; no other formats.
#pragma once

#include <CoreGraphics/CGBase.h>
#include <CoreGraphics/CGDataProvider.h>

typedef struct CGOpaqueImage* CGImageRef;

typedef int32_t CGColorRenderingIntent;
enum {
  kCGRenderingIntentDefault = 0,
  kCGRenderingIntentAbsoluteColorimetric,
  kCGRenderingIntentRelativeColorimetric,
  kCGRenderingIntentPerceptual,
  kCGRenderingIntentSaturation,
};

CF_EXTERN_C_BEGIN

CFTypeID CGImageGetTypeID(void);
// Null when the data is not a whole, valid PNG, or is larger than
// 4096 x 4096 pixels.
CGImageRef CGImageCreateWithPNGDataProvider(CGDataProviderRef source, const CGFloat decode[],
                                            bool shouldInterpolate, CGColorRenderingIntent intent);
size_t CGImageGetWidth(CGImageRef image);
size_t CGImageGetHeight(CGImageRef image);
size_t CGImageGetBytesPerRow(CGImageRef image);
size_t CGImageGetBitsPerComponent(CGImageRef image);
size_t CGImageGetBitsPerPixel(CGImageRef image);
// The decoded RGBA pixels; owned by the image (copy them out with
// CGDataProviderCopyData).
CGDataProviderRef CGImageGetDataProvider(CGImageRef image);
CGImageRef CGImageRetain(CGImageRef image);
void CGImageRelease(CGImageRef image);

CF_EXTERN_C_END
