// Stand-in for NSString, checked through CFString so that both frameworks
// accept the same text.
#include <CoreFoundation/CFString.h>
#include <Foundation/NSString.h>

#include <cstring>

namespace {

// Checks text by trying to build a CFString from it, with null meaning the bytes do not fit the
// encoding. Creation and export both pass through here, and encodings other than ASCII and UTF-8
// are refused. ASCII input needs no conversion before storage, because its bytes are already
// UTF-8.
bool fitsEncoding(const char* text, NSStringEncoding encoding) {
  CFStringEncoding cf;
  switch (encoding) {
    case NSASCIIStringEncoding: cf = kCFStringEncodingASCII; break;
    case NSUTF8StringEncoding: cf = kCFStringEncodingUTF8; break;
    default: return false;
  }
  CFStringRef s = CFStringCreateWithCString(kCFAllocatorDefault, text, cf);
  CFRelease(s);
  return s != nullptr;
}

}  // namespace

bool NSObject::getCString(char* buffer, NSUInteger maxLength, NSStringEncoding) const {
  if (buffer && maxLength > 0) buffer[0] = '\0';
  return false;
}

std::shared_ptr<const NSString> NSString::stringWithCString(const char* cString, NSStringEncoding encoding) {
  if (!cString || !fitsEncoding(cString, encoding)) return nullptr;
  return std::make_shared<const NSString>(cString);
}

bool NSString::getCString(char* buffer, NSUInteger maxLength, NSStringEncoding encoding) const {
  if (!buffer || maxLength == 0) return false;
  buffer[0] = '\0';
  // size() leaves out the terminator, hence >=: "abc" needs maxLength 4 and fails with 3.
  if (mUtf8.size() >= maxLength || !fitsEncoding(mUtf8.c_str(), encoding)) return false;
  std::memcpy(buffer, mUtf8.c_str(), mUtf8.size() + 1);
  return true;
}
