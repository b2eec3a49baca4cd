// IOKit stand-in: the master port, matching dictionaries and the services
// that match now. Matching itself is the daemon's; a dictionary names one
// class and at most a few properties with number or text values.
#include <IOKit/IOKitLib.h>

#include <cstring>
#include <memory>
#include <vector>

#include "Matching.h"
#include "Objects.h"
#include "SharedLink.h"

namespace iokit {

namespace {

// There is one kernel, so every master port is the same name.
constexpr mach_port_t kMasterPortName = 0x0B03;

// True only for a string whose UTF-8 form fits in size bytes together with its final zero. On
// false the buffer must not be used.
bool textOf(CFTypeRef value, char* buffer, CFIndex size) {
  return value && CFGetTypeID(value) == CFStringGetTypeID() &&
         CFStringGetCString(static_cast<CFStringRef>(value), buffer, size, kCFStringEncodingUTF8);
}

}  // namespace

// Sorts the entries into the class name and up to kMaxMatchProperties properties. Callers pass an
// uninitialised record, so it is zeroed first; after an error it may be half filled and must not
// be sent.
IOReturn matchSpecFromDictionary(CFDictionaryRef matching, wire::MatchSpec& criteria) {
  std::memset(&criteria, 0, sizeof criteria);
  if (!matching) return kIOReturnBadArgument;
  CFIndex count = CFDictionaryGetCount(matching);
  std::vector<const void*> keys(static_cast<size_t>(count)), values(static_cast<size_t>(count));
  // Each key and its value share an index, but the order of the pairs is not fixed, so the class
  // may turn up anywhere.
  CFDictionaryGetKeysAndValues(matching, keys.data(), values.data());
  bool haveClass = false;
  for (CFIndex i = 0; i < count; ++i) {
    char key[wire::kMaxKey];
    if (!textOf(keys[i], key, sizeof key)) return kIOReturnBadArgument;
    if (std::strcmp(key, kIOProviderClassKey) == 0) {
      if (!textOf(values[i], criteria.className, sizeof criteria.className)) return kIOReturnBadArgument;
      haveClass = true;
      continue;
    }
    // Tested before the slot is taken, so the index stays inside the array. The class entry has
    // left the loop body by now and does not count.
    if (criteria.propertyCount == wire::kMaxMatchProperties) return kIOReturnBadArgument;
    wire::Property& p = criteria.properties[criteria.propertyCount++];
    std::memcpy(p.key, key, sizeof key);
    CFTypeRef value = values[i];
    if (value && CFGetTypeID(value) == CFNumberGetTypeID()) {
      p.kind = wire::PropertyKind::Number;
      // Fails for a number that a signed 32-bit value cannot hold, such as 3000000000.
      if (!CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberSInt32Type, &p.number))
        return kIOReturnBadArgument;
    } else if (textOf(value, p.text, sizeof p.text)) {
      p.kind = wire::PropertyKind::Text;
    } else {
      // A text too long for p.text also ends here, while a key or class name that is too long
      // gives kIOReturnBadArgument.
      return kIOReturnUnsupported;
    }
  }
  return haveClass ? kIOReturnSuccess : kIOReturnBadArgument;
}

}  // namespace iokit

using namespace iokit;

kern_return_t IOMasterPort(mach_port_t, mach_port_t* masterPort) {
  if (!masterPort) return kIOReturnBadArgument;
  *masterPort = kMasterPortName;
  return kIOReturnSuccess;
}

CFMutableDictionaryRef IOServiceMatching(const char* name) {
  if (!name || std::strlen(name) >= wire::kMaxClassName) return nullptr;
  CFStringRef className = CFStringCreateWithCString(kCFAllocatorDefault, name, kCFStringEncodingUTF8);
  if (!className) return nullptr;
  CFMutableDictionaryRef matching = CFDictionaryCreateMutable(
      kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  CFDictionarySetValue(matching, CFSTR(kIOProviderClassKey), className);
  // The dictionary retained the string when it was set, so only the local reference goes.
  CFRelease(className);
  return matching;
}

kern_return_t IOServiceGetMatchingServices(mach_port_t, CFDictionaryRef matching,
                                           io_iterator_t* existing) {
  wire::MatchRequest request;
  IOReturn r = matchSpecFromDictionary(matching, request.criteria);
  // The call consumes one reference to the dictionary whatever the outcome, so this comes before
  // the first return.
  if (matching) CFRelease(matching);
  if (!existing) return kIOReturnBadArgument;
  *existing = 0;
  if (r != kIOReturnSuccess) return r;

  // Stays empty when no daemon runs: the caller then gets a valid iterator with nothing in it.
  auto iterator = std::make_shared<Iterator>();
  Frame reply;
  uint32_t instance = 0;
  // instance receives the daemon run that the ids belong to. Each service keeps it, and
  // Connection::open refuses a service from another run.
  r = SharedLink::shared().call(wire::Type::Match, &request, sizeof request, nullptr, 0, reply, 0,
                                &instance);
  // Without a daemon the machine simply has no such driver: nothing matches.
  if (r != kIOReturnSuccess && r != kIOReturnNoDevice) return r;
  if (r == kIOReturnSuccess) {
    wire::MatchReply answer{};
    r = answerOf(reply, answer);
    if (r != kIOReturnSuccess) return r;
    // Three services need exactly 12 bytes after the record. The count is widened first, since
    // 0x40000000 times 4 would wrap to 0 in 32 bits.
    if (reply.body.size() != sizeof answer + size_t{answer.count} * sizeof(uint32_t))
      return kIOReturnIPCError;
    for (uint32_t i = 0; i < answer.count; ++i) {
      uint32_t id;
      std::memcpy(&id, reply.body.data() + sizeof answer + i * sizeof id, sizeof id);
      iterator->append(Table::shared().service(instance, id));
    }
  }
  *existing = Table::shared().add(std::move(iterator));
  return kIOReturnSuccess;
}
