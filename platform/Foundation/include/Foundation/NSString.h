// Stand-in for NSString: immutable text made from C strings in ASCII or
// UTF-8. No formatting, comparison or path operations.
#pragma once

#include <Foundation/NSObject.h>

#include <string>

class NSString : public NSObject {
 public:
  // stringWithCString:encoding:; nil when the bytes are not valid in it.
  static std::shared_ptr<const NSString> stringWithCString(const char* cString,
                                                           NSStringEncoding encoding = NSUTF8StringEncoding);

  const char* UTF8String() const { return mUtf8.c_str(); }
  // getCString:maxLength:encoding:. maxLength counts the terminator. False,
  // with "" in the buffer if it has room, when the text does not fit or
  // cannot be written in the encoding.
  bool getCString(char* buffer, NSUInteger maxLength, NSStringEncoding encoding) const override;

  explicit NSString(std::string utf8) : mUtf8(std::move(utf8)) {}  // already checked; use stringWithCString

 private:
  const std::string mUtf8;
};
