// Feeds arbitrary bytes to the simulated kernel as one client's stream, in
// pieces, with time moving on, after a device was plugged and the client
// said hello. Byte 0 picks the driver version, whether the client reads its
// answers, and the piece size; a piece whose first byte has its top bit set
// also opens a connection that never says hello. Whatever comes, the queued
// bytes stay within their bound and a client that said hello, and a new
// connection, are still served.
#include <cstddef>
#include <cstdint>
#include <vector>

#include <kv30/SocketPath.h>
#include <kv30/Wire.h>

#include "kernel/Kernel.h"
#include "sim/device/Simulator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kv30sim;
  using namespace kv30::kernel;
  namespace wire = kv30::wire;
  if (size == 0) return 0;
  KernelConfig cfg;
  cfg.maxConnections = 8;
  cfg.reservedConnections = 2;
  cfg.helloDeadlineMs = 1000;
  cfg.maxQueuedBytes = 1u << 20;
  cfg.maxTotalQueuedBytes = 256u << 10;
  if (data[0] & 1) cfg.driver.version = 0x01050400;
  bool reads = data[0] & 2;
  Kernel k(cfg);
  Simulator sim(k);
  sim.plug({}, 0);
  uint32_t conn = *k.connect(0);
  uint32_t other = *k.connect(0);
  std::vector<uint8_t> hello;
  wire::HelloRequest h{wire::kMagic, wire::kProtocolVersion};
  wire::appendFrame(hello, static_cast<uint16_t>(wire::Type::Hello), 1, &h, sizeof h);
  k.receive(conn, hello.data(), hello.size(), 0);
  k.receive(other, hello.data(), hello.size(), 0);

  size_t piece = 1 + (data[0] >> 2);
  Millis now = 0;
  std::vector<uint8_t> out;
  for (size_t at = 1; at < size; at += piece) {
    size_t n = size - at < piece ? size - at : piece;
    if (data[at] & 0x80) (void)k.connect(now);  // a silent newcomer, pressing on the slots
    k.receive(conn, data + at, n, now);
    now += 50;
    k.advance(now);
    out.clear();
    if (k.takeOutput(conn, now, out) && reads) k.written(conn, out.size());
    out.clear();
    if (k.takeOutput(other, now, out)) k.written(other, out.size());
    k.takeDirty();
    if (k.queuedBytes() > cfg.maxTotalQueuedBytes) __builtin_trap();
  }
  // The kernel still serves the other client, and takes a new one.
  std::vector<uint8_t> match;
  wire::MatchRequest m{};
  wire::setText(m.criteria.className, "IOService");
  wire::appendFrame(match, static_cast<uint16_t>(wire::Type::Match), 2, &m, sizeof m);
  k.receive(other, match.data(), match.size(), now);
  out.clear();
  if (!k.takeOutput(other, now, out)) __builtin_trap();
  if (!k.connect(now)) __builtin_trap();
  return 0;
}
