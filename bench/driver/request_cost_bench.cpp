// The driver's own cost per control request, beyond the transfer itself: a
// command-34 call taken in by the kernel core, decoded, handed to a device
// whose transfer returns at once, and answered, as kv30d handles it between
// the socket and libusb. Goal: under 50 us.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include <kv30/DriverRecords.h>
#include <kv30/Wire.h>

#include "kernel/Kernel.h"

namespace {

namespace wire = kv30::wire;
using namespace kv30::kernel;

// A device whose transfers take no time: what is left is the driver's.
class InstantDevice : public Device {
 public:
  uint32_t id() const override { return 1; }
  PublishedProperties properties() const override { return {0x2E6A, 0x0208, 0x01100000, "KV100001"}; }
  ZX_DeviceDescriptor summary() const override { return {}; }
  uint32_t firmwareVersionWord() const override { return 0x01000041; }
  std::string firmwareVersionText() const override { return "1.00"; }
  UsbOutcome controlRequest(const UsbSetup& setup, uint8_t* data) override {
    if (setup.deviceToHost()) std::memset(data, 0xA5, setup.wLength);
    UsbOutcome o;
    o.lenDone = setup.wLength;
    o.note = "done";
    return o;
  }
  CommandOutcome prepare(uint32_t) override { return {}; }
};

class Kind : public DeviceKind {
 public:
  const CommandTable& commands() const override { return coreCommandTable(); }
};

struct Peer {
  Kernel& kernel;
  uint32_t conn;
  uint32_t nextId = 1;
  std::vector<uint8_t> out;

  // One request and the bytes of its reply frame (body only).
  std::vector<uint8_t> call(wire::Type type, const void* body, size_t size) {
    std::vector<uint8_t> frame;
    wire::appendFrame(frame, static_cast<uint16_t>(type), nextId++, body, size);
    kernel.receive(conn, frame.data(), frame.size(), 0);
    out.clear();
    kernel.takeOutput(conn, 0, out);
    kernel.written(conn, out.size());
    if (out.size() < sizeof(wire::Header)) return {};
    return std::vector<uint8_t>(out.begin() + sizeof(wire::Header), out.end());
  }
};

void BM_ControlRequestThroughTheCore(benchmark::State& state) {
  const bool in = state.range(0) != 0;
  Kernel kernel;
  Kind kind;
  kernel.setKind(&kind);
  kernel.trace().on = state.range(1) != 0;
  InstantDevice device;
  kernel.attach(device);
  Peer peer{kernel, kernel.connect(0).value_or(0), 1, {}};
  wire::HelloRequest hello{wire::kMagic, wire::kProtocolVersion};
  peer.call(wire::Type::Hello, &hello, sizeof hello);
  wire::MatchRequest match{};
  wire::setText(match.criteria.className, "ZRKernelDeviceMeriloKV30");
  std::vector<uint8_t> matched = peer.call(wire::Type::Match, &match, sizeof match);
  uint32_t service = 0;
  if (matched.size() >= sizeof(wire::MatchReply) + 4) std::memcpy(&service, matched.data() + 8, 4);
  wire::OpenRequest open{service, kZXUserClientType};
  std::vector<uint8_t> opened = peer.call(wire::Type::Open, &open, sizeof open);
  wire::OpenReply reply{};
  if (opened.size() >= sizeof reply) std::memcpy(&reply, opened.data(), sizeof reply);
  if (reply.result != wire::ret::Success) return state.SkipWithError("no user client");

  // A firmware block write or read, as the updater sends it: data first.
  ZX_RequestDataFirst r{};
  r.code = ZXCMD_USBRequest;
  r.direction = in ? EDirectionDeviceToHost : EDirectionHostToDevice;
  r.type = EDRQ_Vendor;
  r.recipient = EDRQ_Device;
  r.bRequest = 0x55;
  r.wIndex = 5;
  r.length = 64;
  std::vector<uint8_t> body(sizeof(wire::CallMethodRequest) + sizeof(ZX_Dispatch));
  wire::CallMethodRequest call{reply.connection, kZXDispatchMethod, sizeof(ZX_Dispatch), sizeof(ZX_Dispatch)};
  std::memcpy(body.data(), &call, sizeof call);
  std::memcpy(body.data() + sizeof call, &r, sizeof r);
  for (auto _ : state) {
    std::vector<uint8_t> answer = peer.call(wire::Type::CallMethod, body.data(), body.size());
    benchmark::DoNotOptimize(answer.data());
  }
  kernel.disconnect(peer.conn);
  kernel.detach(device.id());
  kernel.setKind(nullptr);
}

BENCHMARK(BM_ControlRequestThroughTheCore)
    ->ArgNames({"in", "trace"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
