// Prints what the main bundle finds for each triple "name type subdir" on
// the command line ("" for none), one line each: the path, or "null".
#include <CoreFoundation/CoreFoundation.h>

#include <cstdio>
#include <initializer_list>

namespace {
CFStringRef str(const char* s) { return *s ? CFStringCreateWithCString(kCFAllocatorDefault, s, kCFStringEncodingUTF8) : nullptr; }
}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i + 2 < argc; i += 3) {
    CFStringRef name = str(argv[i]);
    CFStringRef type = str(argv[i + 1]);
    CFStringRef sub = str(argv[i + 2]);
    CFURLRef url = CFBundleCopyResourceURL(CFBundleGetMainBundle(), name, type, sub);
    UInt8 path[4096];
    if (url && CFURLGetFileSystemRepresentation(url, true, path, sizeof path))
      std::printf("%s\n", reinterpret_cast<char*>(path));
    else
      std::printf("null\n");
    for (CFTypeRef r : {CFTypeRef(url), CFTypeRef(name), CFTypeRef(type), CFTypeRef(sub)}) CFRelease(r);
  }
  return 0;
}
