// The device's firmware protocol as the updater drives it, each fault, the
// whole-image rule and re-enumeration.
#include <gtest/gtest.h>

#include "../kernel/KernelPeer.h"

namespace kv30sim::test {
namespace {

// The updater's pass: prepare, a first read, write and read back every
// block, read them all again. Names the step that failed.
std::string flashPass(KernelPeer& p, uint32_t uc, const Image& image) {
  // Preparation comes first because it empties the staging area, and a refusal ends the pass
  // before any block is sent.
  if (p.dispatch(uc, record(ZXCMD_PrepareFirmwareUpdate)).result != ret::Success) return "prepare";
  uint8_t buf[64];
  // Block n starts at byte n * 64, so block 95 starts at 6080 and ends with the 6144th byte. The
  // cast is needed because request() takes one writable pointer for both directions; the blocks
  // are passed to it for writes alone.
  auto block = [&](uint16_t n) { return const_cast<uint8_t*>(image.data() + n * 64); };
  // The result of this first read is not looked at, so a failure here does not end the pass.
  p.request(uc, true, EDRQ_Vendor, 0x55, 0, 0, buf, 64);
  for (uint16_t n = 0; n < 96; ++n) {
    if (p.request(uc, false, EDRQ_Vendor, 0x55, 0, n, block(n), 64) != ret::Success)
      return "write " + std::to_string(n);
    // Reading each block back right after its write keeps this check apart from the second loop,
    // and the faults follow the same split: fail-verify lets this read through and fails the later
    // one.
    if (p.request(uc, true, EDRQ_Vendor, 0x55, 0, n, buf, 64) != ret::Success) return "read-back " + std::to_string(n);
    if (std::memcmp(buf, block(n), 64) != 0) return "read-back differs " + std::to_string(n);
  }
  for (uint16_t n = 0; n < 96; ++n) {
    if (p.request(uc, true, EDRQ_Vendor, 0x55, 0, n, buf, 64) != ret::Success) return "verify " + std::to_string(n);
    // The bytes are compared one at a time so that the answer can name the place, as in "verify
    // differs 3 byte 10".
    for (int i = 0; i < 64; ++i)
      if (buf[i] != block(n)[i]) return "verify differs " + std::to_string(n) + " byte " + std::to_string(i);
  }
  return "ok";
}

// Request 11 is SET_INTERFACE in the USB standard, here with value 0 for interface 1 and without
// data. The device takes it as the signal to make the staged image active, and stalls it while
// blocks are missing.
int32_t commitRequest(KernelPeer& p, uint32_t uc) { return p.request(uc, false, EDRQ_Standard, 11, 0, 1, nullptr, 0); }

// Each test starts with a default device, an open connection and an image of version 1.01 that has
// not been sent. The tests compare the active image with that one or with the copy taken before
// any write, to see which of the two the device runs.
class SimFirmware : public ::testing::Test {
 protected:
  SimFirmware() : peer(kernel) {
    dev = *sim.plug({}, 0);
    uc = peer.open(kernel.services(dev).second);
    FirmwareVersion v101;
    v101.minor = 1;
    image = makeImage(v101);
    // This has to be a copy taken now, because a later commit replaces the active image.
    oldImage = sim.device(dev)->activeImage();
  }

  // A write stages one block of the new image; the active image stays as it is until a commit
  // succeeds.
  int32_t write(uint16_t block) {
    return peer.request(uc, false, EDRQ_Vendor, 0x55, 0, block, image.data() + block * 64, 64);
  }
  // The caller's buffer must have room for 64 bytes.
  int32_t read(uint16_t block, uint8_t* out) { return peer.request(uc, true, EDRQ_Vendor, 0x55, 0, block, out, 64); }
  int32_t commit() { return commitRequest(peer, uc); }
  int32_t reenumerate() { return peer.request(uc, false, EDRQ_Vendor, 0x52, 0, 0, nullptr, 0); }

  // The commit is sent only after a pass without failure, and its result is dropped. An answer of
  // "ok" therefore speaks for the pass, and a test that cares about the commit has to look at the
  // active image.
  std::string flash() {
    std::string r = flashPass(peer, uc, image);
    if (r == "ok") commit();
    return r;
  }

  std::string versionText() {
    auto a = peer.dispatch(uc, record(ZXCMD_FirmwareVersionText));
    return std::string(reinterpret_cast<const char*>(a.record.payload));
  }

  Kernel kernel;

  // The simulator must stay declared after the kernel it is built on, because members are
  // initialised in this order.
  Simulator sim{kernel};
  KernelPeer peer;
  uint32_t dev = 0;
  uint32_t uc = 0;
  Image image{};
  Image oldImage{};
};

TEST_F(SimFirmware, AWholeUpdateMakesTheNewImageActive) {
  ASSERT_EQ(versionText(), "1.00");
  ASSERT_EQ(flash(), "ok");
  EXPECT_EQ(sim.device(dev)->activeImage(), image);
  // The new version shows right after the commit, without a re-enumeration.
  EXPECT_EQ(versionText(), "1.01");
  uint8_t v[3];
  ASSERT_EQ(peer.request(uc, true, EDRQ_Vendor, 0x56, 0, 0, v, 3), ret::Success);
  EXPECT_EQ(v[0], 'A');
  EXPECT_EQ(v[1], 1);
  EXPECT_EQ(v[2], 1);
  // The word packs major 1, minor digits 0 and 1, and revision 'A', which is 0x41: 01 00 01 41.
  EXPECT_EQ(word(peer.dispatch(uc, record(ZXCMD_FirmwareVersionWord)).record, 0), 0x01000141u);
}

TEST_F(SimFirmware, EachFaultFailsItsStepAndLeavesAWholeImage) {
  struct Case {
    std::vector<std::string> fault;
    std::string failsAt;
  } cases[] = {
      {{"refuse-prepare"}, "prepare"},
      {{"fail-write", "5"}, "write 5"},
      {{"fail-readback", "95"}, "read-back 95"},
      {{"corrupt-readback", "95", "0"}, "read-back differs 95"},
      {{"fail-verify", "3"}, "verify 3"},
      {{"corrupt-verify", "3", "10"}, "verify differs 3 byte 10"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failsAt);
    // A kernel and device of its own for each case keeps one fault from reaching the next. The new
    // image is all that is taken from the fixture.
    Kernel k;
    Simulator sim(k);
    KernelPeer p(k);
    uint32_t d = *sim.plug({}, 0);
    SimDevice& device = *sim.device(d);
    // The image is copied by value, so the commit below cannot change what it is compared with.
    Image before = device.activeImage();
    ASSERT_EQ(device.faults.set(c.fault), "");
    uint32_t u = p.open(k.services(d).second);
    EXPECT_EQ(flashPass(p, u, image), c.failsAt);
    // Whatever a client sends now, the active image is one whole image.
    commitRequest(p, u);
    const Image& after = device.activeImage();
    // Both outcomes are allowed because a pass that fails late has already staged all 96 blocks.
    // With "fail-verify 3" the commit may make the new image active, and that image is whole.
    EXPECT_TRUE(after == before || after == image);
    // In these two cases the staging area cannot be complete: nothing was written, or the pass
    // stopped at block 5. The old image must still be there.
    if (c.failsAt == "prepare" || c.failsAt == "write 5") {
      EXPECT_EQ(after, before);
    }
  }
}

TEST_F(SimFirmware, CommitNeedsEveryBlockSinceThePreparation) {
  ASSERT_EQ(peer.dispatch(uc, record(ZXCMD_PrepareFirmwareUpdate)).result, ret::Success);
  for (uint16_t n = 0; n < 96; ++n) ASSERT_EQ(write(n), ret::Success);
  // A new preparation starts the staging area afresh.
  ASSERT_EQ(peer.dispatch(uc, record(ZXCMD_PrepareFirmwareUpdate)).result, ret::Success);
  for (uint16_t n = 0; n < 95; ++n) ASSERT_EQ(write(n), ret::Success);
  // Block 95 was written before the second preparation. Had that block survived, the set would be
  // complete and this commit would succeed.
  EXPECT_EQ(commit(), ret::PipeStalled);
  EXPECT_EQ(sim.device(dev)->activeImage(), oldImage);
  // Reads return what the device holds: staged blocks, else the active image.
  uint8_t buf[64];
  ASSERT_EQ(read(95, buf), ret::Success);
  EXPECT_EQ(0, std::memcmp(buf, oldImage.data() + 95 * 64, 64));
  ASSERT_EQ(read(94, buf), ret::Success);
  EXPECT_EQ(0, std::memcmp(buf, image.data() + 94 * 64, 64));
  // A refused commit keeps the staged blocks, so sending the one missing block is enough for the
  // next commit.
  ASSERT_EQ(write(95), ret::Success);
  EXPECT_EQ(commit(), ret::Success);
  EXPECT_EQ(sim.device(dev)->activeImage(), image);
}

TEST_F(SimFirmware, BadBlockRequestsStall) {
  uint8_t buf[64] = {};
  // Blocks run from 0 to 95, so 96 is the first bad one. The two writes after it name a good block
  // but carry 32 bytes in one case and a value of 1 in the other.
  EXPECT_EQ(read(96, buf), ret::PipeStalled);
  EXPECT_EQ(peer.request(uc, false, EDRQ_Vendor, 0x55, 0, 3, buf, 32), ret::PipeStalled);
  EXPECT_EQ(peer.request(uc, false, EDRQ_Vendor, 0x55, 1, 3, buf, 64), ret::PipeStalled);
}

TEST_F(SimFirmware, ReenumerationTerminatesAndReturnsAfterTheDelay) {
  wire::SubscribeRequest pub{wire::Event::Publish, KernelPeer::criteria("ZRKernelDeviceMeriloKV30")};
  wire::SubscribeRequest term{wire::Event::Terminate, KernelPeer::criteria("ZRKernelDeviceMeriloKV30")};
  peer.call(Type::Subscribe, pub);
  peer.call(Type::Subscribe, term);
  ASSERT_EQ(flash(), "ok");
  // The id is saved now because the driver's service disappears with the re-enumeration and comes
  // back under another id.
  uint32_t oldService = kernel.services(dev).second;

  uint32_t id = 0;
  {
    // The call is built by hand so that send() returns its id, and the reply can then be examined
    // apart from the event. Fields not set here stay zero, which makes this a host-to-device
    // request without data.
    ZX_RequestDataFirst r{};
    r.code = ZXCMD_USBRequest;
    r.type = EDRQ_Vendor;
    r.bRequest = 0x52;
    ZX_Dispatch rec;
    std::memcpy(&rec, &r, sizeof rec);
    // A method call is the request header followed directly by the record, so the body has room
    // for both.
    std::vector<uint8_t> body(sizeof(wire::CallMethodRequest) + sizeof rec);
    wire::CallMethodRequest rq{uc, 0, sizeof rec, sizeof rec};
    std::memcpy(body.data(), &rq, sizeof rq);
    std::memcpy(body.data() + sizeof rq, &rec, sizeof rec);
    id = peer.send(Type::CallMethod, body.data(), body.size());
  }
  // The answer comes before the termination.
  peer.pump();
  auto reply = peer.reply(id);
  ASSERT_TRUE(reply);
  EXPECT_EQ(resultOf(*reply), ret::Success);
  auto events = peer.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(KernelPeer::bodyAs<wire::ServiceEventMessage>(events[0]).event, wire::Event::Terminate);
  EXPECT_EQ(KernelPeer::bodyAs<wire::ServiceEventMessage>(events[0]).service, oldService);
  EXPECT_EQ(peer.dispatch(uc, record(ZXCMD_DriverVersion)).result, ret::NoDevice);

  // The default return delay is 300 ms, counted here from time 0. At 299 nothing may be published
  // yet.
  ASSERT_EQ(kernel.nextDeadline(), Millis{300});
  kernel.advance(299);
  EXPECT_TRUE(peer.events().empty());
  kernel.advance(300);
  events = peer.events();
  ASSERT_EQ(events.size(), 1u);
  auto back = KernelPeer::bodyAs<wire::ServiceEventMessage>(events[0]);
  EXPECT_EQ(back.event, wire::Event::Publish);
  EXPECT_NE(back.service, oldService);
  EXPECT_FALSE(kernel.nextDeadline());

  // The old connection keeps answering NoDevice even after the device is back, so uc must be
  // replaced before versionText() uses it.
  uc = peer.open(back.service);
  EXPECT_EQ(versionText(), "1.01");
}

TEST_F(SimFirmware, ReturnFaults) {
  struct Case {
    std::vector<std::string> fault;
    std::optional<Millis> back;  // none: never
    std::string version;
  } cases[] = {
      {{"return-late", "2000"}, 2000, "1.00"},
      {{"return-never"}, std::nullopt, ""},
      {{"return-version", "1.05"}, 300, "1.05"},
  };
  for (const Case& c : cases) {
    Kernel k;
    Simulator sim(k);
    KernelPeer p(k);
    uint32_t d = *sim.plug({}, 0);
    sim.device(d)->faults.set(c.fault);
    uint32_t u = p.open(k.services(d).second);
    ASSERT_EQ(p.request(u, false, EDRQ_Vendor, 0x52, 0, 0, nullptr, 0), ret::Success);
    EXPECT_EQ(k.services(d).second, 0u);
    // The next deadline is the moment of return, or none at all when the device never comes back.
    EXPECT_EQ(k.nextDeadline(), c.back);
    // The clock stops one millisecond short of the return and then moves onto it, 299 and 300 for
    // the default delay. For a device that never returns, a million stands in as a long wait.
    k.advance(c.back.value_or(1000000) - 1);
    EXPECT_EQ(k.services(d).second, 0u);
    k.advance(c.back.value_or(1000000));
    if (!c.back) {
      EXPECT_EQ(k.services(d).second, 0u);
      // A device that has left the bus for good is still listed, as gone.
      EXPECT_NE(k.control({"list"}, 0).out.find("gone"), std::string::npos);
      continue;
    }
    ASSERT_NE(k.services(d).second, 0u);
    uint32_t u2 = p.open(k.services(d).second);
    auto a = p.dispatch(u2, record(ZXCMD_FirmwareVersionText));
    // With return-version the text reads 1.05 although no image was written, so a client cannot
    // take the version it asked for as given.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(a.record.payload)), c.version);
  }
}

TEST_F(SimFirmware, ReenumerationMidWriteLosesTheStagedBlocks) {
  ASSERT_EQ(peer.dispatch(uc, record(ZXCMD_PrepareFirmwareUpdate)).result, ret::Success);
  // All 96 blocks are staged, so a commit at this point would be complete. The stall after the
  // return can then come only from the blocks having been lost.
  for (uint16_t n = 0; n < 96; ++n) ASSERT_EQ(write(n), ret::Success);
  ASSERT_EQ(reenumerate(), ret::Success);
  kernel.advance(300);
  uc = peer.open(kernel.services(dev).second);
  EXPECT_EQ(commit(), ret::PipeStalled);
  EXPECT_EQ(sim.device(dev)->activeImage(), oldImage);
}

TEST_F(SimFirmware, VanishAfterNRequests) {
  sim.device(dev)->faults.set({"vanish-after", "3"});
  for (int i = 0; i < 3; ++i) EXPECT_EQ(peer.dispatch(uc, record(ZXCMD_DriverVersion)).result, ret::Success);
  // The third request is still answered with success and the device is removed after it, so the
  // lookup gives null before a fourth call is made.
  EXPECT_EQ(sim.device(dev), nullptr);
  EXPECT_EQ(peer.dispatch(uc, record(ZXCMD_DriverVersion)).result, ret::NoDevice);
}

TEST_F(SimFirmware, LatencyDelaysTheAnswerNotTheOrder) {
  sim.device(dev)->faults.set({"latency", "50"});
  ZX_Dispatch r = record(ZXCMD_DriverVersion);
  std::vector<uint8_t> body(sizeof(wire::CallMethodRequest) + sizeof r);
  wire::CallMethodRequest rq{uc, 0, sizeof r, sizeof r};
  std::memcpy(body.data(), &rq, sizeof rq);
  std::memcpy(body.data() + sizeof rq, &r, sizeof r);
  // The peer's clock dates the call: sent at 10 with a latency of 50, its answer is due at 60,
  // which is the deadline checked below.
  peer.now = 10;
  uint32_t first = peer.send(Type::CallMethod, body.data(), body.size());
  // The length is zero, so no byte of rq is sent; the pointer is just there to fill the parameter.
  uint32_t second = peer.send(Type::Match, &rq, 0);  // answered at once, but queued behind
  EXPECT_FALSE(peer.reply(first));
  EXPECT_FALSE(peer.reply(second));
  EXPECT_EQ(kernel.nextDeadline(), Millis{60});
  peer.now = 60;
  kernel.advance(60);
  EXPECT_TRUE(peer.reply(first));
  EXPECT_TRUE(peer.reply(second));
}

TEST_F(SimFirmware, UsbDeviceServiceTakesRequestsToo) {
  uint32_t usb = kernel.services(dev).first;
  // The type byte 0xC0 means device to host, vendor, device. It is the same version request as
  // through the driver's client, without a dispatch record around it.
  wire::DeviceRequestRequest rq{usb, 0xC0, 0x56, 0, 0, 3};
  Frame f = peer.call(Type::DeviceRequest, rq);
  ASSERT_EQ(resultOf(f), ret::Success);
  auto r = KernelPeer::bodyAs<wire::DeviceRequestReply>(f);
  ASSERT_EQ(r.lenDone, 3u);
  // The data follows the reply struct in the body, so the length must be the struct plus the three
  // bytes, and the first of them is the revision letter.
  ASSERT_EQ(f.body.size(), sizeof r + 3);
  EXPECT_EQ(f.body[sizeof r], 'A');

  // A host-to-device request must carry its data; the driver's service is no USB device.
  wire::DeviceRequestRequest write{usb, 0x40, 0x55, 0, 0, 64};
  EXPECT_EQ(resultOf(peer.call(Type::DeviceRequest, write)), ret::BadArgument);
  wire::DeviceRequestRequest wrong{kernel.services(dev).second, 0xC0, 0x56, 0, 0, 3};
  EXPECT_EQ(resultOf(peer.call(Type::DeviceRequest, wrong)), ret::Unsupported);
}

}  // namespace
}  // namespace kv30sim::test
