// Stand-in for CGDataProvider: bytes held in memory.
#include <CoreFoundation/CFRuntime.h>
#include <CoreGraphics/CGDataProvider.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "Objects.h"

namespace {
constexpr off_t kMaxFileBytes = 64 << 20;
}

CFTypeID CGDataProviderGetTypeID(void) {
  static const CFTypeID id = cfrt::registerType();
  return id;
}

CGDataProviderRef CGDataProviderCreateWithURL(CFURLRef url) {
  UInt8 path[4096];
  if (!url || !CFURLGetFileSystemRepresentation(url, true, path, sizeof path)) return nullptr;
  // Non-blocking, so that a FIFO in place of the file cannot hang us.
  int fd = open(reinterpret_cast<char*>(path), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return nullptr;
  std::vector<UInt8> bytes;
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxFileBytes;
  if (ok) {
    bytes.resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    while (ok && got < bytes.size()) {
      ssize_t n = read(fd, bytes.data() + got, bytes.size() - got);
      if (n > 0)
        got += static_cast<size_t>(n);
      else
        ok = n < 0 && errno == EINTR;
    }
  }
  close(fd);
  return ok ? new CGOpaqueDataProvider(std::move(bytes)) : nullptr;
}

CGDataProviderRef CGDataProviderCreateWithCFData(CFDataRef data) {
  if (!data) return nullptr;
  const UInt8* p = CFDataGetBytePtr(data);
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
