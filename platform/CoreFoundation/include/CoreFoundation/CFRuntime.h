// The object model behind every CF reference, for the sibling stand-ins
// (CoreGraphics, IOKit) that hand out objects of their own through CFRetain,
// CFRelease and CFEqual. Not part of the platform's interface; C++ only.
#pragma once

#include <CoreFoundation/CFBase.h>

#include <atomic>
#include <cstddef>
#include <vector>

namespace cfrt {

class Object {
 public:
  Object() = default;
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;
  virtual ~Object() = default;

  virtual CFTypeID typeID() const = 0;
  // Called only with an object of the same typeID.
  virtual bool equals(const Object& other) const { return this == &other; }
  virtual CFHashCode hash() const { return reinterpret_cast<CFHashCode>(this); }

  void retain() const;
  // Deletes the object when the last reference goes.
  void release() const;
  CFIndex retainCount() const;
  // For objects that live until the process ends.
  void makeImmortal() { mImmortal = true; }

 private:
  mutable std::atomic<CFIndex> mCount{1};
  bool mImmortal = false;
};

// Every type ID handed out by this, CF's own included, is distinct.
CFTypeID registerType();

// A reference as the object it points to; null stays null.
inline const Object* object(CFTypeRef ref) { return static_cast<const Object*>(ref); }

// The whole content of a regular file of at most maxBytes, for the stand-ins
// that decode files; false for a missing file, a directory, a FIFO or a
// device (which are never waited on), a larger file or a read error.
bool readRegularFile(const char* path, size_t maxBytes, std::vector<UInt8>& bytes);

}  // namespace cfrt
