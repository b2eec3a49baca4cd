// The user-client method calls of this process as they cross the IOKit
// stand-in, caught through its test seam while the object lives: the bytes
// that left and the bytes that came back, and when.
#pragma once

#include <IOKit/IOKitLib.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <vector>

namespace kv30test {

struct MethodCall {
  std::vector<uint8_t> in;   // the input structure as it was sent
  std::vector<uint8_t> out;  // the output as it came back; empty when the call failed
  kern_return_t result = 0;
  std::chrono::steady_clock::time_point at;  // when the answer was back
};

// One capture at a time; the newest one sees the calls.
class MethodCapture {
 public:
  MethodCapture();
  ~MethodCapture();  // waits for a call being recorded
  MethodCapture(const MethodCapture&) = delete;
  MethodCapture& operator=(const MethodCapture&) = delete;

  std::vector<MethodCall> calls() const;
  void clear();
  void record(MethodCall call);

 private:

  mutable std::mutex mutex_;
  std::vector<MethodCall> calls_;
};

}  // namespace kv30test
