// The CF objects whose insides more than one source file reads.
#pragma once

#include <CoreFoundation/CFRuntime.h>
#include <CoreFoundation/CFString.h>
#include <CoreFoundation/CFURL.h>

#include <string>

struct CFOpaqueString : cfrt::Object {
  explicit CFOpaqueString(std::string utf8) : text(std::move(utf8)) {}
  CFTypeID typeID() const override { return CFStringGetTypeID(); }
  bool equals(const cfrt::Object& other) const override {
    return text == static_cast<const CFOpaqueString&>(other).text;
  }
  CFHashCode hash() const override { return std::hash<std::string>()(text); }

  const std::string text;  // always valid UTF-8
};

struct CFOpaqueURL : cfrt::Object {
  explicit CFOpaqueURL(std::string p) : path(std::move(p)) {}
  CFTypeID typeID() const override { return CFURLGetTypeID(); }
  bool equals(const cfrt::Object& other) const override {
    return path == static_cast<const CFOpaqueURL&>(other).path;
  }
  CFHashCode hash() const override { return std::hash<std::string>()(path); }

  const std::string path;
};

namespace cfrt {
// The text of a string reference, empty for null.
inline const std::string& text(CFStringRef s) {
  static const std::string empty;
  return s ? s->text : empty;
}
CFStringRef makeString(std::string utf8);
CFURLRef makeFileURL(std::string path);
}  // namespace cfrt
