// The driver's user client: every command code, both request layouts, and
// what it refuses.
#include <gtest/gtest.h>

#include "../kernel/KernelPeer.h"

namespace kv30sim::test {
namespace {

// Each test starts with one device plugged at time 0 and a client connection open on its driver's
// service. Members are built in declaration order, so the kernel exists before the simulator and
// the peer that refer to it, and all three exist before the constructor body uses them.
class SimDriver : public ::testing::Test {
 protected:
  SimDriver() : peer(kernel) {
    PlugOptions o;
    o.serial = "S1";
    dev = *sim.plug(o, 0);
    // The pair from services() holds the USB device's service first and the driver's service
    // second; the driver's is the one that opens a user client.
    uc = peer.open(kernel.services(dev).second);
  }
  KernelPeer::Answer call(ZX_Dispatch r) { return peer.dispatch(uc, r); }
  Kernel kernel;
  Simulator sim{kernel};
  KernelPeer peer;
  uint32_t dev = 0;
  uint32_t uc = 0;
};

TEST_F(SimDriver, InformationCodes) {
  auto text = [&](uint32_t code) {
    auto a = call(record(code));
    EXPECT_EQ(a.result, ret::Success);
    // The text is read up to its zero byte, so the check relies on the answer being terminated
    // within the payload.
    return std::string(reinterpret_cast<const char*>(a.record.payload));
  };
  EXPECT_EQ(text(ZXCMD_InfoText0), "MERILO KV30 USB Audio Driver");
  EXPECT_EQ(text(ZXCMD_InfoText1), "KV-30 SN S1");
  EXPECT_EQ(text(ZXCMD_FirmwareVersionText), "1.00");
  EXPECT_EQ(word(call(record(ZXCMD_InfoFlag)).record, 0), 1u);
  // The top byte is the major version, here 2, so requests use the data-first layout unless a test
  // changes the version.
  EXPECT_EQ(word(call(record(ZXCMD_DriverVersion)).record, 0), 0x02030400u);
  // 1.00 on revision A: major 1, minor digits 0 and 0, revision 'A'.
  EXPECT_EQ(word(call(record(ZXCMD_FirmwareVersionWord)).record, 0), 0x01000041u);

  auto d = call(record(ZXCMD_DeviceDescriptor));
  ASSERT_EQ(d.outSize, 260u);
  // The value is stored low byte first: payload byte 8 holds 0x08 and byte 9 holds 0x02, which
  // gives 0x0208.
  EXPECT_EQ(d.record.payload[8] | d.record.payload[9] << 8, 0x0208);
  auto raw = call(record(ZXCMD_InfoRaw));
  // The length is given because the four letters need not be followed by a zero byte.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(raw.record.payload), 4), "ZXDV");
}

// The steps share one device and run in order, so a Get shows what an earlier Set left. Refused
// values must leave the old one in force: clock source 9 still answers 1. Routing is kept
// separately for each value of the first word: after {1, 5, 9}, asking for {1, 5, 5} answers 9
// while {0, 5, 5} still answers 5.
TEST_F(SimDriver, AudioSettingsAreKeptPerDevice) {
  struct Step {
    uint32_t code;
    std::vector<uint32_t> in;   // request words
    size_t answerWord;
    uint32_t want;
  } steps[] = {
      {ZXCMD_SetDigitalOutSelector, {3}, 0, 3},
      {ZXCMD_GetDigitalOutSelector, {}, 0, 3},
      {ZXCMD_GetCountConfigurations, {}, 0, 3},
      {ZXCMD_GetConfiguration, {2}, 1, 96000},
      {ZXCMD_GetCurrentConfiguration, {}, 1, 48000},
      {ZXCMD_SetConfiguration, {7, 88200, 4, 4, 16}, 1, 88200},
      {ZXCMD_GetCurrentConfiguration, {}, 1, 88200},
      {ZXCMD_GetCountBufferSizes, {}, 0, 5},
      {ZXCMD_GetBufferSize, {4}, 0, 1024},
      {ZXCMD_SetBufferSize, {512}, 0, 512},
      {ZXCMD_SetBufferSize, {500}, 0, 512},  // not offered: the size in force stays
      {ZXCMD_GetCurrentBufferSize, {}, 0, 512},
      {ZXCMD_CanClockSource, {1}, 0, 1},
      {ZXCMD_CanClockSource, {9}, 0, 0},
      {ZXCMD_SetClockSource, {1}, 0, 1},
      {ZXCMD_SetClockSource, {9}, 0, 1},
      {ZXCMD_GetCurrentClockSource, {}, 0, 1},
      {ZXCMD_GetDigitalStatus, {0, 0}, 1, 48000},
      {ZXCMD_SetUSB1Mode, {2}, 0, 2},
      {ZXCMD_GetUSB1Mode, {}, 0, 2},
      {ZXCMD_SetDigitalOutMode, {5}, 0, 5},
      {ZXCMD_GetDigitalOutMode, {}, 0, 5},
      {ZXCMD_SuspendStreaming, {}, 0, 1},
      {ZXCMD_ResumeStreaming, {}, 0, 0},
      {ZXCMD_GetRouting, {1, 5, 5}, 2, 5},
      {ZXCMD_SetRouting, {1, 5, 9}, 2, 9},
      {ZXCMD_GetRouting, {1, 5, 5}, 2, 9},
      {ZXCMD_GetRouting, {0, 5, 5}, 2, 5},
      {ZXCMD_ReadLevelInfo, {}, 15, 0},
  };
  for (const Step& s : steps) {
    ZX_Dispatch r = record(s.code);
    for (size_t i = 0; i < s.in.size(); ++i) setWord(r, i, s.in[i]);
    auto a = call(r);
    // A failed call ends the test here, because later steps depend on the state this one should
    // have set.
    ASSERT_EQ(a.result, ret::Success) << commandName(s.code);
    EXPECT_EQ(a.outSize, 260u);
    EXPECT_EQ(word(a.record, s.answerWord), s.want) << commandName(s.code);
  }
  // These two lines look at the device itself, so a setting that was merely echoed in an answer
  // would not pass.
  EXPECT_TRUE(sim.device(dev)->audio.configuration.words[0] == 7);
  EXPECT_FALSE(sim.device(dev)->audio.streamingSuspended);
}

TEST_F(SimDriver, CpldCodecAndCPort) {
  ZX_Dispatch w = record(ZXCMD_WriteTirnCpld);
  w.payload[0] = 0x18;
  ASSERT_EQ(call(w).result, ret::Success);
  EXPECT_EQ(call(record(ZXCMD_ReadTirnCpld)).record.payload[0], 0x18);

  ZX_Dispatch set = record(ZXCMD_SetWMRegister);
  // The payload is three 16-bit values. The first two say which register is meant and the third is
  // the value to store.
  uint16_t halves[3] = {2, 7, 0x1234};
  std::memcpy(set.payload, halves, sizeof halves);
  ASSERT_EQ(call(set).result, ret::Success);
  ZX_Dispatch get = record(ZXCMD_GetWMRegister);
  // Four bytes copy just the first two halves. The value 0x1234 is not sent again, so finding it
  // at offset 4 of the answer shows that the device kept it.
  std::memcpy(get.payload, halves, 4);
  uint16_t back;
  auto a = call(get);
  std::memcpy(&back, a.record.payload + 4, 2);
  EXPECT_EQ(back, 0x1234);

  // Chunks are kept in the order they came, whatever their sizes.
  std::vector<uint8_t> sent;
  // The first payload byte is the count, so 255 is the most one chunk can carry. The three chunks
  // make 600 bytes in all.
  for (uint8_t n : {255, 255, 90}) {
    ZX_Dispatch c = record(ZXCMD_SendCPortBytes);
    c.payload[0] = n;
    // The bytes continue the count from the chunks before, modulo 256: the second chunk starts
    // with 255 and the third with 254. Chunks that were swapped or lost would therefore show. The
    // size of sent must not change until the loop has filled the chunk.
    for (uint8_t i = 0; i < n; ++i) c.payload[1 + i] = static_cast<uint8_t>(sent.size() + i);
    sent.insert(sent.end(), c.payload + 1, c.payload + 1 + n);
    ASSERT_EQ(call(c).result, ret::Success);
  }
  const auto& kept = sim.device(dev)->audio.cport;
  // Building a vector from the iterators lets the comparison work whatever container the device
  // keeps the bytes in.
  EXPECT_EQ(std::vector<uint8_t>(kept.begin(), kept.end()), sent);
  EXPECT_EQ(call(record(ZXCMD_SendCPortBytes)).result, ret::BadArgument);  // an empty chunk
}

// A code the driver does not know gives Unsupported, while a known code with a bad value gives
// BadArgument.
TEST_F(SimDriver, RefusalsAndBadRecords) {
  ZX_Dispatch badIndex = record(ZXCMD_GetConfiguration);
  // The driver reports three configurations, so the valid indexes are 0 to 2 and 3 is the first
  // bad one.
  setWord(badIndex, 0, 3);
  ZX_Dispatch badRoute = record(ZXCMD_GetRouting);
  setWord(badRoute, 0, 2);
  struct Case {
    ZX_Dispatch rec;
    int32_t want;
  } cases[] = {{record(0), ret::Unsupported},
               {record(1), ret::Unsupported},
               {record(29), ret::Unsupported},
               {record(49), ret::Unsupported},
               {record(0xFFFFFFFF), ret::Unsupported},
               {badIndex, ret::BadArgument},
               {badRoute, ret::BadArgument}};
  for (const Case& c : cases) EXPECT_EQ(call(c.rec).result, c.want) << c.rec.code;

  // Records of another size and other methods are refused.
  uint8_t body[sizeof(wire::CallMethodRequest) + 100] = {};
  // The body really carries the 100 bytes that the header announces, so the refusal is about the
  // record's size and not about a truncated message.
  wire::CallMethodRequest rq{uc, 0, 100, 260};
  std::memcpy(body, &rq, sizeof rq);
  EXPECT_EQ(resultOf(peer.call(Type::CallMethod, body, sizeof body)), ret::BadArgument);
  rq = {uc, 1, 0, 260};
  EXPECT_EQ(resultOf(peer.call(Type::CallMethod, rq)), ret::BadArgument);
  rq = {uc + 100, 0, 0, 260};
  EXPECT_EQ(resultOf(peer.call(Type::CallMethod, rq)), ret::BadArgument);

  // Only type 2 of the driver's service opens; a closed connection is gone.
  uint32_t drv = kernel.services(dev).second, usb = kernel.services(dev).first;
  // Each of these two opens gets one thing wrong: the first asks the right service for type 1, the
  // second asks the USB device's service for type 2.
  EXPECT_EQ(resultOf(peer.call(Type::Open, wire::OpenRequest{drv, 1})), ret::Unsupported);
  EXPECT_EQ(resultOf(peer.call(Type::Open, wire::OpenRequest{usb, 2})), ret::Unsupported);
  EXPECT_EQ(resultOf(peer.call(Type::Close, wire::CloseRequest{uc})), ret::Success);
  EXPECT_EQ(resultOf(peer.call(Type::Close, wire::CloseRequest{uc})), ret::BadArgument);
}

TEST_F(SimDriver, AnswersTheFirmwareVersionRequestInBothLayouts) {
  uint8_t version[3] = {};
  uint32_t done = 0;
  // The three bytes are the revision letter, the major version and the minor version, so 1.00 on
  // revision A reads 'A', 1, 0.
  ASSERT_EQ(peer.request(uc, true, EDRQ_Vendor, 0x56, 0, 0, version, 3, &done), ret::Success);
  EXPECT_EQ(done, 3u);
  EXPECT_EQ(version[0], 'A');
  EXPECT_EQ(version[1], 1);
  EXPECT_EQ(version[2], 0);

  // A driver of major version 1 reads the header-first layout.
  kernel.config().driver.version = 0x01050400;
  // The braces zero the struct, so the fields not set below, such as the value and index, go out
  // as zero.
  ZX_RequestHeaderFirst h{};
  h.code = ZXCMD_USBRequest;
  h.direction = EDirectionDeviceToHost;
  h.type = EDRQ_Vendor;
  h.recipient = EDRQ_Device;
  h.bRequest = 0x56;
  h.length = 3;
  ZX_Dispatch r;
  // This copy is sized by the dispatch record and the one back by the header-first struct, so the
  // two types must have the same size.
  std::memcpy(&r, &h, sizeof r);
  auto a = call(r);
  ASSERT_EQ(a.result, ret::Success);
  std::memcpy(&h, &a.record, sizeof h);
  EXPECT_EQ(h.length, 3u);
  EXPECT_EQ(h.data[0], 'A');
  EXPECT_EQ(h.data[1], 1);
  // The same bytes read as data-first make no sense to that driver.
  EXPECT_NE(peer.request(uc, true, EDRQ_Vendor, 0x56, 0, 0, version, 3), ret::Success);
}

TEST_F(SimDriver, RequestLengthBeyond128IsRefused) {
  uint8_t data[128] = {};
  // One byte over the limit gives BadArgument, not the stall that the device answers to a request
  // it does not take, as with 0x77 below.
  EXPECT_EQ(peer.request(uc, true, EDRQ_Vendor, 0x55, 0, 0, data, 129), ret::BadArgument);
  uint32_t done = 0;
  EXPECT_EQ(peer.request(uc, true, EDRQ_Vendor, 0x55, 0, 0, data, 128, &done), ret::Success);
  EXPECT_EQ(done, 64u);  // a block is 64 bytes, whatever was asked
  EXPECT_EQ(peer.request(uc, false, EDRQ_Vendor, 0x77, 0, 0, nullptr, 0), ret::PipeStalled);
}

TEST_F(SimDriver, FailedAndShortenedCodes) {
  // Codes 24 and 21 are FirmwareVersionText and DeviceDescriptor. The first fails outright. The
  // second still reports success but with 100 bytes instead of 260, so a caller has to check the
  // size as well as the result.
  sim.device(dev)->faults.set({"fail-code", "24"});
  sim.device(dev)->faults.set({"short-code", "21", "100"});
  EXPECT_EQ(call(record(ZXCMD_FirmwareVersionText)).result, ret::Error);
  auto a = call(record(ZXCMD_DeviceDescriptor));
  EXPECT_EQ(a.result, ret::Success);
  EXPECT_EQ(a.outSize, 100u);
  // A code without a fault still answers in full while the other two are active.
  EXPECT_EQ(call(record(ZXCMD_FirmwareVersionWord)).outSize, 260u);
  // An empty name clears every fault at once.
  sim.device(dev)->faults.clear("");
  EXPECT_EQ(call(record(ZXCMD_FirmwareVersionText)).result, ret::Success);
}

TEST_F(SimDriver, PrepareIsRefusedWhileBusy) {
  EXPECT_EQ(call(record(ZXCMD_PrepareFirmwareUpdate)).result, ret::Success);
  sim.device(dev)->busy = true;
  EXPECT_EQ(call(record(ZXCMD_PrepareFirmwareUpdate)).result, ret::Busy);
  // The busy flag must be off again before the fault is set, since both give the same answer and
  // the last check has to show the fault alone.
  sim.device(dev)->busy = false;
  sim.device(dev)->faults.set({"refuse-prepare"});
  EXPECT_EQ(call(record(ZXCMD_PrepareFirmwareUpdate)).result, ret::Busy);
}

TEST_F(SimDriver, CallsOnAGoneDeviceFail) {
  sim.unplug(dev);
  // The connection number stays known after the unplug, so the answer is NoDevice and not the
  // BadArgument that a closed connection gets.
  EXPECT_EQ(call(record(ZXCMD_DriverVersion)).result, ret::NoDevice);
}

}  // namespace
}  // namespace kv30sim::test
