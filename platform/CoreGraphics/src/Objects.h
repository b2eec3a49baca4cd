// The CoreGraphics objects, as CF objects so that CFRetain and CFRelease
// work on them too.
#pragma once

#include <CoreFoundation/CFRuntime.h>
#include <CoreGraphics/CGDataProvider.h>
#include <CoreGraphics/CGImage.h>

#include <vector>

struct CGOpaqueDataProvider : cfrt::Object {
  explicit CGOpaqueDataProvider(std::vector<UInt8> b) : bytes(std::move(b)) {}
  CFTypeID typeID() const override { return CGDataProviderGetTypeID(); }

  const std::vector<UInt8> bytes;
};

struct CGOpaqueImage : cfrt::Object {
  CGOpaqueImage(size_t w, size_t h, CGDataProviderRef rgba) : width(w), height(h), pixels(rgba) {}
  ~CGOpaqueImage() override { CGDataProviderRelease(pixels); }
  CFTypeID typeID() const override { return CGImageGetTypeID(); }

  const size_t width, height;
  const CGDataProviderRef pixels;  // owned
};
