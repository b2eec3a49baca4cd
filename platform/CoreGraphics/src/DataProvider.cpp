// Stand-in for CGDataProvider: bytes held in memory.
#include <CoreFoundation/CFRuntime.h>
#include <CoreGraphics/CGDataProvider.h>

#include "Objects.h"

namespace {
// Wraps a block of bytes as a reference-counted CF object. Both creators fill the vector before
// returning, from a file or a CFData, and it stays const afterwards, so every copy handed out
// holds the same bytes.
constexpr size_t kMaxFileBytes = 64 << 20;
}

// The static local registers the type on the first call only, so later calls return the same id.
CFTypeID CGDataProviderGetTypeID(void) {
  static const CFTypeID id = cfrt::registerType();
  return id;
}

CGDataProviderRef CGDataProviderCreateWithURL(CFURLRef url) {
  UInt8 path[4096];
  if (!url || !CFURLGetFileSystemRepresentation(url, true, path, sizeof path)) return nullptr;
  std::vector<UInt8> bytes;
  // The limit passed here is 64 << 20, or 67108864 bytes.
  bool ok = cfrt::readRegularFile(reinterpret_cast<char*>(path), kMaxFileBytes, bytes);
  return ok ? new CGOpaqueDataProvider(std::move(bytes)) : nullptr;
}

CGDataProviderRef CGDataProviderCreateWithCFData(CFDataRef data) {
  if (!data) return nullptr;
  const UInt8* p = CFDataGetBytePtr(data);
  // The bytes are copied, so the provider keeps no reference to data.
  return new CGOpaqueDataProvider(std::vector<UInt8>(p, p + CFDataGetLength(data)));
}

CFDataRef CGDataProviderCopyData(CGDataProviderRef provider) {
  if (!provider) return nullptr;
  return CFDataCreate(kCFAllocatorDefault, provider->bytes.data(),
                      static_cast<CFIndex>(provider->bytes.size()));
}

CGDataProviderRef CGDataProviderRetain(CGDataProviderRef provider) {
  CFRetain(provider);
  return provider;
}

void CGDataProviderRelease(CGDataProviderRef provider) { CFRelease(provider); }
