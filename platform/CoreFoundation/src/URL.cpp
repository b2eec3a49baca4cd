// Stand-in for CFURL: a file URL is its POSIX path. Leaves out schemes,
// relative URLs and percent-encoding.
#include <CoreFoundation/CFURL.h>

#include <cstring>

#include "Objects.h"

CFTypeID CFURLGetTypeID(void) {
  static const CFTypeID id = cfrt::registerType();
  return id;
}

CFURLRef cfrt::makeFileURL(std::string path) {
  // "dir/" and "dir" name the same file; keep the root as it is.
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return new CFOpaqueURL(std::move(path));
}

CFURLRef CFURLCreateWithFileSystemPath(CFAllocatorRef, CFStringRef filePath,
                                       CFURLPathStyle pathStyle, Boolean) {
  if (!filePath || pathStyle != kCFURLPOSIXPathStyle || filePath->text.empty()) return nullptr;
  return cfrt::makeFileURL(filePath->text);
}

Boolean CFURLGetFileSystemRepresentation(CFURLRef url, Boolean, UInt8* buffer, CFIndex maxBufLen) {
  if (!url || !buffer || maxBufLen <= 0) return false;
  if (static_cast<CFIndex>(url->path.size()) >= maxBufLen) return false;
  std::memcpy(buffer, url->path.c_str(), url->path.size() + 1);
  return true;
}
