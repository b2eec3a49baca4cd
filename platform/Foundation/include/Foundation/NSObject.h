// Stand-in for the root of Foundation's objects, as C++: objects are
// shared_ptr-held and nil is a null pointer. A message sent to a value of
// the wrong kind answers as if sent to nil (false, nil).
#pragma once

#include <memory>

typedef unsigned long NSUInteger;
typedef NSUInteger NSStringEncoding;
enum : NSStringEncoding {
  NSASCIIStringEncoding = 1,
  NSUTF8StringEncoding = 4,
};

class NSObject {
 public:
  NSObject() = default;
  NSObject(const NSObject&) = delete;
  NSObject& operator=(const NSObject&) = delete;
  virtual ~NSObject() = default;

  // getCString:maxLength:encoding: on something that is not a string.
  virtual bool getCString(char* buffer, NSUInteger maxLength, NSStringEncoding encoding) const;
};
