#include "support/MethodCapture.h"

#include <IOKit/IOKitTestHooks.h>

namespace kv30test {

MethodCapture::MethodCapture() { IOKitSetMethodObserver(observe, this); }

MethodCapture::~MethodCapture() { IOKitSetMethodObserver(nullptr, nullptr); }

std::vector<MethodCall> MethodCapture::calls() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return calls_;
}

void MethodCapture::clear() {
  std::lock_guard<std::mutex> hold(mutex_);
  calls_.clear();
}

void MethodCapture::observe(void* context, io_connect_t, uint32_t, const void* input, IOItemCount inputSize,
                            const void* output, IOByteCount outputSize, kern_return_t result) {
  MethodCall call;
  const auto* in = static_cast<const uint8_t*>(input);
  const auto* out = static_cast<const uint8_t*>(output);
  call.in.assign(in, in + inputSize);
  if (out) call.out.assign(out, out + outputSize);
  call.result = result;
  call.at = std::chrono::steady_clock::now();
  auto* self = static_cast<MethodCapture*>(context);
  std::lock_guard<std::mutex> hold(self->mutex_);
  self->calls_.push_back(std::move(call));
}

}  // namespace kv30test
