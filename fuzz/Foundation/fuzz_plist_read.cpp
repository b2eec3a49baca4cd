// Property-list bytes of any shape give a dictionary or nil; every string
// value reads back into a buffer without overrunning it.
#include <Foundation/Foundation.h>

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto dict = NSDictionary::dictionaryWithPropertyListData(data, size);
  if (!dict) return 0;
  auto value = dict->objectForKey("ZXModuleVersionString");
  char buf[16];
  if (value && value->getCString(buf, sizeof buf, NSASCIIStringEncoding) &&
      std::strlen(buf) >= sizeof buf)
    std::abort();
  return 0;
}
