// The user-client method calls of this process as they cross the IOKit
// stand-in, caught through its test hook while the object lives: the bytes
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

class MethodCapture {
 public:
  MethodCapture();
  ~MethodCapture();
  MethodCapture(const MethodCapture&) = delete;
  MethodCapture& operator=(const MethodCapture&) = delete;

  std::vector<MethodCall> calls() const;
  void clear();

 private:
  static void observe(void* context, io_connect_t connect, uint32_t selector, const void* input,
                      IOItemCount inputSize, const void* output, IOByteCount outputSize, kern_return_t result);

  mutable std::mutex mutex_;
  std::vector<MethodCall> calls_;
};

}  // namespace kv30test
