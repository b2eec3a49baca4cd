#include "Wait.h"

#include <CoreFoundation/CoreFoundation.h>

#include <algorithm>
#include <thread>

namespace kv30test {

bool waitUntil(const std::function<bool()>& done, Seconds bound, Between between) {
  using Clock = std::chrono::steady_clock;
  constexpr Seconds kSlice(0.005);
  const Clock::time_point deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(bound);
  while (!done()) {
    const Seconds left = deadline - Clock::now();
    if (left <= Seconds(0)) return done();
    const Seconds slice = std::min(left, kSlice);
    // A loop with nothing to wait on returns at once; sleep instead of spinning.
    if (between == Between::Sleep ||
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, slice.count(), true) == kCFRunLoopRunFinished)
      std::this_thread::sleep_for(slice);
  }
  return true;
}

}  // namespace kv30test
