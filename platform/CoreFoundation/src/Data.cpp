// Stand-in for CFData: an immutable copy of some bytes.
#include <CoreFoundation/CFData.h>
#include <CoreFoundation/CFRuntime.h>

#include <vector>

// Holds a private copy of the caller's bytes in a const vector, so the caller's buffer may go away
// after creation and the pointer handed out stays good for as long as the object lives.
struct CFOpaqueData : cfrt::Object {
  explicit CFOpaqueData(std::vector<UInt8> b) : bytes(std::move(b)) {}
  CFTypeID typeID() const override { return CFDataGetTypeID(); }
  bool equals(const cfrt::Object& other) const override {
    return bytes == static_cast<const CFOpaqueData&>(other).bytes;
  }

  const std::vector<UInt8> bytes;
};

CFTypeID CFDataGetTypeID(void) {
  static const CFTypeID id = cfrt::registerType();
  return id;
}

CFDataRef CFDataCreate(CFAllocatorRef, const UInt8* bytes, CFIndex length) {
  // Null bytes are accepted with length 0 and give an empty object.
  if (length < 0 || (length > 0 && !bytes)) return nullptr;
  return new CFOpaqueData(std::vector<UInt8>(bytes, bytes + length));
}

CFIndex CFDataGetLength(CFDataRef data) {
  return data ? static_cast<CFIndex>(data->bytes.size()) : 0;
}

const UInt8* CFDataGetBytePtr(CFDataRef data) {
  return data && !data->bytes.empty() ? data->bytes.data() : nullptr;
}
