// PNG bytes of any shape must give an image of the size it claims, or none.
#include <CoreGraphics/CoreGraphics.h>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CFDataRef bytes = CFDataCreate(kCFAllocatorDefault, data, CFIndex(size));
  CGDataProviderRef provider = CGDataProviderCreateWithCFData(bytes);
  CFRelease(bytes);
  CGImageRef image = CGImageCreateWithPNGDataProvider(provider, nullptr, true, kCGRenderingIntentDefault);
  CGDataProviderRelease(provider);
  if (image) {
    CFDataRef pixels = CGDataProviderCopyData(CGImageGetDataProvider(image));
    size_t expected = CGImageGetBytesPerRow(image) * CGImageGetHeight(image);
    if (size_t(CFDataGetLength(pixels)) != expected || expected == 0) std::abort();
    CFRelease(pixels);
    CGImageRelease(image);
  }
  return 0;
}
