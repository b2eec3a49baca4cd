// Stand-in for CFString: UTF-8 text inside, ASCII or UTF-8 at the edges.
// Leaves out every other encoding, mutation and formatting.
#include <CoreFoundation/CFString.h>

#include <cstring>
#include <string>

#include "Interned.h"
#include "Objects.h"

namespace {

bool isAscii(const std::string& s) {
  // Plain char may be signed, and then no byte would compare as 0x80 or more.
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

// Strict UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool isUtf8(const std::string& s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = s[i];
    size_t n;
    uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      n = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    // i + n is the index of the sequence's last byte, so a sequence cut off by the end of the
    // string fails before it is read.
    if (i + n >= s.size()) return false;
    for (size_t k = 1; k <= n; ++k) {
      unsigned char cc = s[i + k];
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Indexed by n, the smallest code point that needs that many continuation bytes. C0 80 decodes
    // to 0, below 0x80, and is refused as overlong.
    static const uint32_t minimum[] = {0, 0x80, 0x800, 0x10000};
    if (cp < minimum[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n + 1;
  }
  return true;
}

bool valid(const std::string& s, CFStringEncoding encoding) {
  switch (encoding) {
    case kCFStringEncodingASCII: return isAscii(s);
    case kCFStringEncodingUTF8: return isUtf8(s);
    default: return false;
  }
}

}  // namespace

CFTypeID CFStringGetTypeID(void) {
  static const CFTypeID id = cfrt::registerType();
  return id;
}

CFStringRef cfrt::makeString(std::string utf8) { return new CFOpaqueString(std::move(utf8)); }

CFStringRef CFStringCreateWithCString(CFAllocatorRef, const char* cString,
                                      CFStringEncoding encoding) {
  if (!cString) return nullptr;
  std::string s(cString);
  if (!valid(s, encoding)) return nullptr;
  return cfrt::makeString(std::move(s));
}

Boolean CFStringGetCString(CFStringRef string, char* buffer, CFIndex bufferSize,
                           CFStringEncoding encoding) {
  if (!buffer || bufferSize <= 0) return false;
  // Terminated before the later checks, so those failures leave an empty C string.
  buffer[0] = '\0';
  if (!string) return false;
  const std::string& s = string->text;
  // Equality fails too, because the terminator needs a byte: "abc" takes a bufferSize of at least
  // 4. Nothing is truncated.
  if (!valid(s, encoding) || static_cast<CFIndex>(s.size()) >= bufferSize) return false;
  std::memcpy(buffer, s.c_str(), s.size() + 1);
  return true;
}

// Counts UTF-16 units, not bytes: the two bytes C3 A9 count 1, the four bytes F0 9F 98 80 count 2.
CFIndex CFStringGetLength(CFStringRef string) {
  if (!string) return 0;
  CFIndex units = 0;
  for (unsigned char c : string->text) {
    if ((c & 0xC0) == 0x80) continue;        // continuation byte
    units += (c & 0xF8) == 0xF0 ? 2 : 1;     // four-byte forms need a surrogate pair
  }
  return units;
}

CFStringRef CFStringGetConstant(const char* utf8Literal) {
  const std::string text = utf8Literal;
  return cfrt::interned<CFOpaqueString>(text, text);
}
