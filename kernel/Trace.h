// The record of the calls the daemon served, kept while tracing is on. It
// holds the latest kTraceKept entries.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

namespace kv30::kernel {

constexpr size_t kTraceKept = 20000;

struct TraceEntry {
  uint64_t seq;
  int64_t ms;  // since the daemon started
  uint32_t device;
  uint32_t connection;
  std::string call;
  int32_t result;
  uint32_t outSize;
};

class Trace {
 public:
  bool on = false;
  void add(int64_t ms, uint32_t device, uint32_t connection, std::string call, int32_t result, uint32_t outSize);
  void clear();
  std::string text() const;
  const std::deque<TraceEntry>& entries() const { return entries_; }

 private:
  std::deque<TraceEntry> entries_;
  uint64_t seq_ = 0;
  uint64_t dropped_ = 0;
};

}  // namespace kv30::kernel
