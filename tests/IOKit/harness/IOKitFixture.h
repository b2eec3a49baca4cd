// Test helpers over the IOKit calls: matching dictionaries, the services
// that match now, and a notification port on the test thread's run loop
// that records what its callbacks saw.
#pragma once

#include <IOKit/IOKitLib.h>

#include <functional>
#include <thread>
#include <vector>

#include "support/SimKernel.h"
#include "support/Wait.h"

namespace iokittest {

using kv30test::SimKernel;

// Runs the test thread's run loop until done() holds or the bound passes.
inline bool runLoopUntil(const std::function<bool()>& done, double seconds = 5.0) {
  return kv30test::waitUntil(done, kv30test::Seconds(seconds), kv30test::Between::RunLoop);
}

// Drains an iterator, returning the names it held (each to be released).
std::vector<io_service_t> drain(io_iterator_t iterator);

constexpr const char* kDriverClass = "ZRKernelDeviceMeriloKV30";
constexpr const char* kTigerClass = "ZRKernelDeviceMeriloKV30Tiger";
constexpr int32_t kVendor = 0x2E6A;
constexpr int32_t kKV30 = 0x0208;

CFMutableDictionaryRef usbMatching(int32_t vendor, int32_t product);
// Names of the services matching now (each to be released).
std::vector<io_service_t> matchingNow(CFMutableDictionaryRef matching);
void releaseAll(const std::vector<io_service_t>& names);

// One matching notification's record of its callbacks: the services each
// drained, and whether every callback ran on the expected thread.
struct MatchRecord {
  std::vector<std::vector<io_service_t>> batches;
  bool drainInCallback = true;
  bool offThread = false;
  std::thread::id thread = std::this_thread::get_id();
  size_t services() const;
  io_service_t last() const { return batches.empty() || batches.back().empty() ? 0 : batches.back().back(); }
};
void recordMatches(void* refCon, io_iterator_t iterator);

struct InterestRecord {
  struct Message {
    io_service_t service;
    natural_t type;
    std::vector<uint32_t> words;
  };
  std::vector<Message> messages;
};
void recordInterest(void* refCon, io_service_t service, natural_t type, void* argument);

// A notification port whose source sits on the creating thread's run loop.
class Port {
 public:
  Port();
  ~Port();
  IONotificationPortRef get() const { return port_; }
  // Arms a notification and drains what it already holds.
  io_iterator_t add(const char* type, CFMutableDictionaryRef matching, MatchRecord& record,
                    std::vector<io_service_t>* present = nullptr);

 private:
  IONotificationPortRef port_;
  std::vector<io_iterator_t> iterators_;
};

}  // namespace iokittest
