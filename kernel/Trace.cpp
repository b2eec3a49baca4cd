/*
 * Records served calls while tracing is on and renders the kept ones as text. Once the deque
 * passes kTraceKept, the oldest entry goes and is counted, so that the text can say how many are
 * missing.
 */
#include "kernel/Trace.h"

#include <cstdio>

namespace kv30::kernel {

void Trace::add(int64_t ms, uint32_t device, uint32_t connection, std::string call, int32_t result, uint32_t outSize) {
  if (!on) return;
  entries_.push_back({++seq_, ms, device, connection, std::move(call), result, outSize});
  if (entries_.size() > kTraceKept) {
    entries_.pop_front();
    ++dropped_;
  }
}

void Trace::clear() {
  // seq_ runs on, so numbers stay distinct across a clear.
  entries_.clear();
  dropped_ = 0;
}

std::string Trace::text() const {
  std::string s;
  char head[96];
  if (dropped_) s += "(" + std::to_string(dropped_) + " earlier entries dropped)\n";
  for (const TraceEntry& e : entries_) {
    // 12005 ms prints as 12.005.
    std::snprintf(head, sizeof head, "%llu %lld.%03lld dev=%u conn=%u ", static_cast<unsigned long long>(e.seq),
                  static_cast<long long>(e.ms / 1000), static_cast<long long>(e.ms % 1000), e.device, e.connection);
    s += head;
    // Appended directly, since a call's text may outgrow the fixed buffers.
    s += e.call;
    char tail[48];
    if (e.result == 0)
      std::snprintf(tail, sizeof tail, " -> ok, %u bytes\n", e.outSize);
    else
      std::snprintf(tail, sizeof tail, " -> error 0x%08X\n", static_cast<uint32_t>(e.result));
    s += tail;
  }
  return s;
}

}  // namespace kv30::kernel
