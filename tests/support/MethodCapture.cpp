#include "support/MethodCapture.h"

#include <IOKit/IOKitTestHooks.h>

namespace kv30test {

namespace {

// The capture that sees the calls; held while a call is handed to it, so
// that a capture going away waits for the calls in flight.
std::mutex gCurrentLock;
MethodCapture* gCurrent = nullptr;

}  // namespace

MethodCapture::MethodCapture() {
  std::lock_guard<std::mutex> hold(gCurrentLock);
  gCurrent = this;
}

MethodCapture::~MethodCapture() {
  std::lock_guard<std::mutex> hold(gCurrentLock);
  if (gCurrent == this) gCurrent = nullptr;
}

std::vector<MethodCall> MethodCapture::calls() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return calls_;
}

void MethodCapture::clear() {
  std::lock_guard<std::mutex> hold(mutex_);
  calls_.clear();
}

void MethodCapture::record(MethodCall call) {
  std::lock_guard<std::mutex> hold(mutex_);
  calls_.push_back(std::move(call));
}

}  // namespace kv30test

extern "C" void IOKitObserveMethodCall(io_connect_t, uint32_t, const void* input, IOItemCount inputSize,
                                       const void* output, IOByteCount outputSize, kern_return_t result) {
  kv30test::MethodCall call;
  const auto* in = static_cast<const uint8_t*>(input);
  const auto* out = static_cast<const uint8_t*>(output);
  call.in.assign(in, in + inputSize);
  if (out) call.out.assign(out, out + outputSize);
  call.result = result;
  call.at = std::chrono::steady_clock::now();
  std::lock_guard<std::mutex> hold(kv30test::gCurrentLock);
  if (kv30test::gCurrent) kv30test::gCurrent->record(std::move(call));
}
