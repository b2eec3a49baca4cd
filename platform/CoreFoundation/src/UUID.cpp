// Stand-in for CFUUID: every distinct 16-byte value has one object for the
// life of the process, so pointers compare like values. No generation, no
// string forms.
#include <CoreFoundation/CFUUID.h>
#include <CoreFoundation/CFRuntime.h>

#include <array>
#include <cstring>

#include "Interned.h"

// Holds a 16-byte value as an immutable object. Both ways of making one, from sixteen separate
// bytes or from a CFUUIDBytes, go through unique(), which looks the value up in the interning
// table instead of allocating directly. Creating a UUID anywhere else would break the rule that
// equal values share one pointer.
struct CFOpaqueUUID : cfrt::Object {
  explicit CFOpaqueUUID(const CFUUIDBytes& b) : bytes(b) {}
  CFTypeID typeID() const override { return CFUUIDGetTypeID(); }
  bool equals(const cfrt::Object& other) const override {
    return std::memcmp(&bytes, &static_cast<const CFOpaqueUUID&>(other).bytes, sizeof bytes) == 0;
  }

  const CFUUIDBytes bytes;
};

// Padding would make the memcmp in equals compare indeterminate bytes, and the 16-byte copy in
// unique() would miss part of the value.
static_assert(sizeof(CFUUIDBytes) == 16, "CFUUIDBytes is the 16 bytes and nothing else");

namespace {

CFUUIDRef unique(const CFUUIDBytes& bytes) {
  // A plain C struct has no comparison operators; std::array brings them, so the bytes can serve
  // as a lookup key.
  std::array<UInt8, 16> key;
  std::memcpy(key.data(), &bytes, 16);
  return cfrt::interned<CFOpaqueUUID>(key, bytes);
}

}  // namespace

CFTypeID CFUUIDGetTypeID(void) {
  static const CFTypeID id = cfrt::registerType();
  return id;
}

CFUUIDRef CFUUIDGetConstantUUIDWithBytes(CFAllocatorRef, UInt8 byte0, UInt8 byte1, UInt8 byte2,
                                         UInt8 byte3, UInt8 byte4, UInt8 byte5, UInt8 byte6,
                                         UInt8 byte7, UInt8 byte8, UInt8 byte9, UInt8 byte10,
                                         UInt8 byte11, UInt8 byte12, UInt8 byte13, UInt8 byte14,
                                         UInt8 byte15) {
  return unique(CFUUIDBytes{byte0, byte1, byte2, byte3, byte4, byte5, byte6, byte7, byte8, byte9,
                            byte10, byte11, byte12, byte13, byte14, byte15});
}

CFUUIDRef CFUUIDCreateFromUUIDBytes(CFAllocatorRef, CFUUIDBytes bytes) { return unique(bytes); }

// A null reference yields sixteen zero bytes, not an error.
CFUUIDBytes CFUUIDGetUUIDBytes(CFUUIDRef uuid) { return uuid ? uuid->bytes : CFUUIDBytes{}; }
