/*
 * Turns IOKit matching, iterators and callbacks into vectors and records that a test can compare.
 * Dictionaries go into a lookup or a notification, and the iterator that comes back is drained
 * into names that the receiver must release. Callbacks write through refCon into a record owned by
 * the test, so that record must outlive the notification.
 */
#include "IOKitFixture.h"

#include <cstring>

namespace iokittest {

CFMutableDictionaryRef usbMatching(int32_t vendor, int32_t product) {
  CFMutableDictionaryRef matching = IOServiceMatching("IOUSBDevice");
  CFNumberRef v = CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, &vendor);
  CFNumberRef p = CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, &product);
  // The dictionary retains both numbers, so the local references are released right after.
  CFDictionarySetValue(matching, CFSTR("idVendor"), v);
  CFDictionarySetValue(matching, CFSTR("idProduct"), p);
  CFRelease(v);
  CFRelease(p);
  return matching;
}

// IOServiceGetMatchingServices consumes one reference to the dictionary, so callers must not
// release it afterwards.
std::vector<io_service_t> matchingNow(CFMutableDictionaryRef matching) {
  io_iterator_t iterator = 0;
  if (IOServiceGetMatchingServices(kIOMasterPortDefault, matching, &iterator) != kIOReturnSuccess)
    return {};
  std::vector<io_service_t> names = drain(iterator);
  IOObjectRelease(iterator);
  return names;
}

std::vector<io_service_t> drain(io_iterator_t iterator) {
  std::vector<io_service_t> names;
  while (io_object_t o = IOIteratorNext(iterator)) names.push_back(o);
  return names;
}

void releaseAll(const std::vector<io_service_t>& names) {
  for (io_service_t s : names) IOObjectRelease(s);
}

size_t MatchRecord::services() const {
  size_t n = 0;
  for (const auto& b : batches) n += b.size();
  return n;
}

void recordMatches(void* refCon, io_iterator_t iterator) {
  auto* record = static_cast<MatchRecord*>(refCon);
  if (std::this_thread::get_id() != record->thread) record->offThread = true;
  std::vector<io_service_t> batch;
  // Without draining, an empty batch is still recorded, so the number of batches equals the number
  // of callbacks.
  if (record->drainInCallback) {
    batch = drain(iterator);
    // Names stay held for the test to compare; ObjectRelease happens at the end.
  }
  record->batches.push_back(batch);
}

void recordInterest(void* refCon, io_service_t service, natural_t type, void* argument) {
  auto* record = static_cast<InterestRecord*>(refCon);
  InterestRecord::Message m{service, type, {}};
  if (argument) {
    // Nine 32-bit words are copied, so a non-null argument must point to at least 36 readable
    // bytes.
    const auto* words = static_cast<const uint32_t*>(argument);
    m.words.assign(words, words + 9);
  }
  record->messages.push_back(m);
}

Port::Port() : port_(IONotificationPortCreate(kIOMasterPortDefault)) {
  if (port_)
    CFRunLoopAddSource(CFRunLoopGetCurrent(), IONotificationPortGetRunLoopSource(port_),
                       kCFRunLoopDefaultMode);
}

Port::~Port() {
  for (io_iterator_t it : iterators_) IOObjectRelease(it);
  if (port_) IONotificationPortDestroy(port_);
}

io_iterator_t Port::add(const char* type, CFMutableDictionaryRef matching, MatchRecord& record,
                        std::vector<io_service_t>* present) {
  io_iterator_t iterator = 0;
  if (IOServiceAddMatchingNotification(port_, type, matching, recordMatches, &record, &iterator) !=
      kIOReturnSuccess)
    return 0;
  iterators_.push_back(iterator);
  // Emptying the iterator is what arms the notification; until then no callback would arrive for
  // later matches.
  std::vector<io_service_t> now = drain(iterator);
  // Names go to the caller when it asks for them, and are released here otherwise.
  if (present) {
    *present = now;
  } else {
    releaseAll(now);
  }
  return iterator;
}

}  // namespace iokittest
