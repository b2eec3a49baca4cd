// The core with a kind of device that is not the simulator's: what the core
// asks of a device, and what it leaves to the kind.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <optional>
#include <thread>
#include <vector>

#include "KernelPeer.h"
#include "kernel/Server.h"

namespace kv30sim::test {
namespace {

// A device that answers only what every device must, and records who asked.
class PlainDevice : public kv30::kernel::Device {
 public:
  // The tests below write this number out, as in services(7) and detach(7), so change them
  // together.
  uint32_t id() const override { return 7; }
  PublishedProperties properties() const override { return {0x2E6A, 0x0208, 0x14200000, "PLAIN1"}; }
  ZX_DeviceDescriptor summary() const override {
    ZX_DeviceDescriptor d{};
    d.idProduct = 0x0208;
    return d;
  }
  uint32_t firmwareVersionWord() const override { return 0x01000041; }
  std::string firmwareVersionText() const override { return "1.00"; }
  // Notes what the request asks for even when it stalls, so a failed outcome still carries
  // After::Reenumerate. AFailedRequestAsksTheKindForNothing needs this: the kernel, not the
  // device, has to drop the wish.
  UsbOutcome controlRequest(const UsbSetup& setup, uint8_t*) override {
    requests.push_back(setup.bRequest);
    UsbOutcome o;
    o.after = setup.bRequest == kZXRequestReEnumerate ? After::Reenumerate : After::Nothing;
    if (stalls) o.result = ret::PipeStalled;
    return o;
  }
  // The first connection to prepare becomes the holder. It may prepare again, while any other gets
  // Busy until connectionClosed() reports the holder gone.
  CommandOutcome prepare(uint32_t connection) override {
    if (holder && holder != connection) return {ret::Busy, "held by another connection"};
    holder = connection;
    return {};
  }
  void connectionClosed(uint32_t connection) override {
    // Only the holder's own closing frees the device; another client leaving changes nothing.
    if (holder == connection) holder = 0;
  }

  // 0 means that nobody holds the device, which works as long as no connection has the id 0.
  uint32_t holder = 0;
  bool stalls = false;  // every request fails, whatever it asks for afterwards
  std::vector<uint8_t> requests;
};

class PlainKind : public DeviceKind {
 public:
  const CommandTable& commands() const override { return table_; }
  // Keeps each call, also those with After::Nothing, so tests can count how often the kernel
  // reported and not just what was asked.
  void answered(uint32_t device, After after, Millis) override { answers.push_back({device, after}); }
  std::vector<std::pair<uint32_t, After>> answers;

 private:
  // Holds the core's commands and none of its own, which is why "plug" is unknown to this kind.
  CommandTable table_{"kv30-test", coreCommandSpecs()};
};

struct PlainKernel : testing::Test {
  Kernel kernel;
  PlainKind kind;
  PlainDevice device;
  void SetUp() override {
    kernel.setKind(&kind);
    // A fatal failure in SetUp() keeps the test body from running, so the tests can take device 7
    // as attached.
    ASSERT_TRUE(kernel.attach(device));
  }
};

TEST_F(PlainKernel, PrepareKnowsTheConnectionAndCloseGivesTheDeviceBack) {
  // Held by pointer so that the test can close this connection midway while the second one stays
  // open.
  auto first = std::make_unique<KernelPeer>(kernel);
  KernelPeer second(kernel);
  uint32_t driver = kernel.services(7).second;
  uint32_t a = first->open(driver), b = second.open(driver);
  ZX_Dispatch prepare = record(ZXCMD_PrepareFirmwareUpdate);
  EXPECT_EQ(first->dispatch(a, prepare).result, ret::Success);
  EXPECT_EQ(second.dispatch(b, prepare).result, ret::Busy);
  first.reset();  // its connection closes
  // The same call was Busy a moment ago. Closing the first peer reached connectionClosed(), which
  // cleared the holder, so this one takes the device.
  EXPECT_EQ(second.dispatch(b, prepare).result, ret::Success);
  EXPECT_EQ(device.holder, second.conn());
}

TEST_F(PlainKernel, CodesTheKindDoesNotAnswerAreUnsupported) {
  KernelPeer p(kernel);
  uint32_t uc = p.open(kernel.services(7).second);
  // The casts give the braced list a single element type, without which the loop could not deduce
  // one.
  for (uint32_t code : {uint32_t{ZXCMD_GetRouting}, uint32_t{ZXCMD_InfoText0}, uint32_t{ZXCMD_SetBufferSize}, 99u})
    EXPECT_EQ(p.dispatch(uc, record(code)).result, ret::Unsupported) << code;
  auto version = p.dispatch(uc, record(ZXCMD_FirmwareVersionWord));
  EXPECT_EQ(version.result, ret::Success);
  EXPECT_EQ(word(version.record, 0), 0x01000041u);
  // The firmware word above came from the device, whereas the driver version comes from the
  // kernel's configuration, so a device has no say in it.
  EXPECT_EQ(word(p.dispatch(uc, record(ZXCMD_DriverVersion)).record, 0), kernel.config().driver.version);
}

TEST_F(PlainKernel, TheKindHearsWhatADeviceAskedForAndDetachTerminatesBothServices) {
  KernelPeer p(kernel);
  // These criteria fit the USB service but not the driver, so the detach below must produce one
  // event although two services end.
  wire::SubscribeRequest sub{wire::Event::Terminate, KernelPeer::criteria("IOUSBDevice")};
  ASSERT_EQ(resultOf(p.call(Type::Subscribe, sub)), ret::Success);
  uint32_t uc = p.open(kernel.services(7).second);
  EXPECT_EQ(p.request(uc, false, EDRQ_Vendor, kZXRequestReEnumerate, 0, 0, nullptr, 0), ret::Success);
  // The request travelled as a method call through the user client to controlRequest(), and its
  // outcome came back to the kind through answered().
  ASSERT_EQ(kind.answers.size(), 1u);
  EXPECT_EQ(kind.answers[0].first, 7u);
  EXPECT_EQ(kind.answers[0].second, After::Reenumerate);
  EXPECT_EQ(device.requests, std::vector<uint8_t>{kZXRequestReEnumerate});

  EXPECT_TRUE(kernel.detach(7));
  EXPECT_EQ(p.events().size(), 1u);  // the USB service's termination
  EXPECT_EQ(kernel.services(7), std::make_pair(0u, 0u));
  // The user client was opened before the detach and its id is still used here; it now answers
  // NoDevice, even for a command that needs nothing from the device.
  EXPECT_EQ(p.dispatch(uc, record(ZXCMD_DriverVersion)).result, ret::NoDevice);
  EXPECT_FALSE(kernel.detach(7));
  EXPECT_TRUE(kernel.attach(device));  // back, under new service ids
  EXPECT_NE(kernel.services(7).first, 0u);
}

// What a failed request asked for does not happen, whichever path it took.
TEST_F(PlainKernel, AFailedRequestAsksTheKindForNothing) {
  device.stalls = true;
  KernelPeer p(kernel);
  uint32_t uc = p.open(kernel.services(7).second);
  EXPECT_EQ(p.request(uc, false, EDRQ_Vendor, kZXRequestReEnumerate, 0, 0, nullptr, 0), ret::PipeStalled);
  // The second path: this request names the USB service itself and needs no user client. In USB
  // terms 0x40 is a vendor request from host to device, the same kind as the one sent above.
  wire::DeviceRequestRequest direct{};
  direct.service = kernel.services(7).first;
  direct.bmRequestType = 0x40;
  direct.bRequest = kZXRequestReEnumerate;
  EXPECT_EQ(resultOf(p.call(Type::DeviceRequest, direct)), ret::PipeStalled);
  // The kind hears of both failed requests, each with After::Nothing in place of the Reenumerate
  // that the device had set.
  ASSERT_EQ(kind.answers.size(), 2u);
  for (const auto& [id, after] : kind.answers) EXPECT_EQ(after, After::Nothing) << "device " << id;
}

TEST_F(PlainKernel, CoreControlCommandsServeAnyKind) {
  ControlResult list = kernel.control({"list", "--json"}, 0);
  EXPECT_EQ(list.exitCode, 0);
  // Looks for fragments and not the whole output, so further fields can be added to the JSON. The
  // order of id, vendor and product is fixed by this string.
  EXPECT_NE(list.out.find("\"id\":7,\"vendor\":\"0x2E6A\",\"product\":\"0x0208\""), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("\"serial\":\"PLAIN1\""), std::string::npos) << list.out;
  EXPECT_EQ(kernel.control({"plug"}, 0).exitCode,
            2);  // not a command of this kind
  EXPECT_EQ(kernel.control({"trace", "on"}, 0).exitCode, 0);
  EXPECT_TRUE(kernel.trace().on);
  EXPECT_EQ(kernel.control({"stop"}, 0).exitCode, 0);
  EXPECT_TRUE(kernel.stopRequested());
}

// A kind's timer far in the future: the server waits for it (or for
// traffic), rather than a wait cut from an overflowing number of milliseconds.
TEST(PlainServer, AFarDeadlineIsWaitedForNotPolled) {
  struct FarKind : PlainKind {
    // 2^40 ms is about 35 years. Its low 32 bits are all zero, so a wait cut to 32 bits would
    // become 0 and the server would spin.
    std::optional<Millis> nextDeadline() const override { return Millis{1} << 40; }
    void advance(Millis) override { ++advances; }
    // Atomic because the server's thread counts while the test's thread reads.
    std::atomic<int> advances{0};
  } kind;
  // A writable array, since mkdtemp() replaces the X's in place; the same buffer then serves as
  // the path.
  char made[] = "/tmp/kv30-far-XXXXXX";
  ASSERT_NE(::mkdtemp(made), nullptr);
  Server server{KernelConfig{}};
  server.kernel().setKind(&kind);
  ASSERT_EQ(server.listen(std::string(made) + "/k.sock"), "");
  // run() blocks until a stop is requested, so it needs its own thread. The future's destructor
  // waits for that thread as well, so run() has to return before the test can end.
  auto done = std::async(std::launch::async, [&] { server.run(); });
  // Long enough to tell waiting from polling: waking every 5 ms would give about 60 advances, far
  // above the limit of 10 below.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  server.requestStop();
  ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_LT(kind.advances.load(), 10) << "the server woke every few milliseconds for a timer days away";
  // Done only after run() has returned, because until then its thread may still call the kind.
  server.kernel().setKind(nullptr);
  std::filesystem::remove_all(made);
}

}  // namespace
}  // namespace kv30sim::test
