// The control commands as the daemon runs them.
#include <gtest/gtest.h>

#include "../kernel/KernelPeer.h"

namespace kv30sim::test {
namespace {

// Ids follow the order of plugging, so the second plug answers 2. The serial carries a quote to
// exercise escaping in the JSON list.
TEST(SimControl, PlugOptionsShowInTheList) {
  Kernel k;
  Simulator sim(k);
  auto r = k.control({"plug", "--model", "KV-61", "--revision", "B", "--firmware", "1.02b15", "--serial", "Q\"7"}, 0);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "1\n");
  r = k.control({"plug", "--product", "0x0999"}, 0);
  EXPECT_EQ(r.out, "2\n");
  r = k.control({"list", "--json"}, 0);
  ASSERT_EQ(r.exitCode, 0);
  // The three-character serial Q"7 has to appear in the JSON with a backslash before its quote.
  // Searching for a substring leaves the text around this entry open.
  EXPECT_NE(r.out.find("{\"id\":1,\"model\":\"KV-61\",\"product\":\"0x0203\",\"revision\":\"B\",\"firmware\":"
                       "\"1.02b15\",\"serial\":\"Q\\\"7\",\"state\":\"present\",\"busy\":false,\"services\":[1,2],"
                       "\"faults\":[]}"),
            std::string::npos)
      << r.out;
  // A product number without a known model is still accepted, and the list keeps the number beside
  // the word unknown.
  EXPECT_NE(r.out.find("\"model\":\"unknown\",\"product\":\"0x0999\""), std::string::npos);
  EXPECT_EQ(sim.device(1)->revision(), 'B');
}

// Exit code 2 answers words or values that cannot be used, and 1 answers a well-formed command
// that fails, such as one for a device that is not there. A device id that is no number, as in
// "unplug x", also gives 1. The limits are tested one past the end: block 96 where blocks run from
// 0 to 95, byte 64 where a block has bytes 0 to 63, and product 0x10000, which needs more than 16
// bits.
TEST(SimControl, ExitCodesForBadInput) {
  Kernel k;
  Simulator sim(k);
  // Device 1 has to exist, or the busy, fault and notify cases could fail for want of a device
  // instead of for their bad words.
  k.control({"plug"}, 0);
  struct Case {
    std::vector<std::string> words;
    int exitCode;
  } cases[] = {
      {{"frobnicate"}, 2},
      {{"plug", "--model", "KV-99"}, 2},
      {{"plug", "--model", "KV-30", "--product", "0x0208"}, 2},
      {{"plug", "--product", "0x10000"}, 2},
      {{"plug", "--firmware", "one"}, 2},
      {{"plug", "--serial", "has space"}, 2},
      {{"plug", "--bogus"}, 2},
      {{"plug", "--serial"}, 2},
      {{"unplug"}, 2},
      {{"unplug", "9"}, 1},
      {{"unplug", "x"}, 1},
      {{"busy", "1", "maybe"}, 2},
      {{"fault", "set", "1", "fail-write", "96"}, 2},
      {{"fault", "set", "1", "corrupt-verify", "3", "64"}, 2},
      {{"fault", "set", "1", "melt"}, 2},
      {{"fault", "set", "1"}, 2},
      {{"fault", "poke", "1", "x"}, 2},
      {{"fault", "set", "7", "latency", "5"}, 1},
      {{"notify", "1", "-3"}, 2},
      {{"trace", "loud"}, 2},
      {{"config", "--return-delay", "soon"}, 2},
      {{"start"}, 1},
      {{"mkimage"}, 1},
  };
  for (const Case& c : cases) {
    auto r = k.control(c.words, 0);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.words[0] << " " << (c.words.size() > 1 ? c.words[1] : "");
    EXPECT_FALSE(r.err.empty());
  }
  // The count shows that no refused plug left a device behind and that no refused unplug took
  // device 1 away.
  EXPECT_EQ(sim.deviceIds().size(), 1u);
}

TEST(SimControl, FaultsBusyNotifyDumpAndConfig) {
  Kernel k;
  Simulator sim(k);
  k.control({"plug"}, 0);
  EXPECT_EQ(k.control({"fault", "set", "1", "fail-write", "5"}, 0).exitCode, 0);
  EXPECT_EQ(k.control({"fault", "set", "1", "short-code", "24"}, 0).exitCode, 0);
  // A short-code fault given without a size gets 256, so "short-code 24" is described as
  // "short-code 24 256".
  EXPECT_EQ(sim.device(1)->faults.describe(), (std::vector<std::string>{"fail-write 5", "short-code 24 256"}));
  // Clearing with a fault name removes that fault alone; clearing without a name, as further down,
  // removes whatever is left.
  EXPECT_EQ(k.control({"fault", "clear", "1", "fail-write"}, 0).exitCode, 0);
  EXPECT_EQ(sim.device(1)->faults.describe(), (std::vector<std::string>{"short-code 24 256"}));
  EXPECT_EQ(k.control({"fault", "clear", "1"}, 0).exitCode, 0);
  EXPECT_TRUE(sim.device(1)->faults.describe().empty());

  EXPECT_EQ(k.control({"busy", "1", "on"}, 0).exitCode, 0);
  EXPECT_TRUE(sim.device(1)->busy);
  EXPECT_NE(k.control({"list"}, 0).out.find(" yes "), std::string::npos);

  KernelPeer p(k);
  // The subscription has to come before the notify command, since the peer counts the event that
  // the command causes.
  p.call(Type::SubscribeInterest, wire::SubscribeInterestRequest{k.services(1).second});
  EXPECT_EQ(k.control({"notify", "1", "3"}, 0).exitCode, 0);
  EXPECT_EQ(p.events().size(), 1u);

  auto dump = k.control({"dump", "1", "ignored"}, 0);
  // The dump is the raw image held in a string. Asserting its size first keeps the memcmp from
  // reading past its end.
  ASSERT_EQ(dump.out.size(), kZXFirmwareImageSize);
  EXPECT_EQ(0, std::memcmp(dump.out.data(), sim.device(1)->activeImage().data(), kZXFirmwareImageSize));

  auto cfg = k.control({"config", "--driver-version", "1.05b3", "--return-delay", "never"}, 0);
  EXPECT_EQ(cfg.out, "driver-version 1.05b3\nreturn-delay never\n");
  // Version 1.05b3 has major version 1, which selects the header-first request layout.
  EXPECT_TRUE(k.config().driver.headerFirst());
  EXPECT_FALSE(sim.config().returnDelayMs);

  EXPECT_EQ(k.control({"stop"}, 0).exitCode, 0);
  EXPECT_TRUE(k.stopRequested());
}

TEST(SimControl, TraceDecodesTheCallsServed) {
  Kernel k;
  Simulator sim(k);
  k.control({"plug"}, 0);
  KernelPeer p(k);
  uint32_t uc = p.open(k.services(1).second);
  p.dispatch(uc, record(ZXCMD_DriverVersion));  // not recorded: tracing is off
  ASSERT_EQ(k.control({"trace", "on"}, 0).exitCode, 0);
  // The fault hits block 5 alone, so of the two writes below the one to block 4 succeeds and the
  // trace shows both outcomes.
  sim.device(1)->faults.set({"fail-write", "5"});
  uint8_t block[64];
  // Each byte equals its position, so the sixteen data bytes the trace prints must read 00 to 0F,
  // although 64 were sent.
  for (uint8_t i = 0; i < 64; ++i) block[i] = i;
  p.request(uc, false, EDRQ_Vendor, 0x55, 0, 4, block, 64);
  p.request(uc, false, EDRQ_Vendor, 0x55, 0, 5, block, 64);
  p.dispatch(uc, record(ZXCMD_FirmwareVersionText));
  std::string t = k.control({"trace"}, 0).out;
  EXPECT_EQ(t.find("DriverVersion"), std::string::npos);
  EXPECT_NE(t.find("34 USBRequest data-first bmRequestType=0x40 bRequest=0x55 wValue=0 wIndex=4 length=64 "
                   "data=000102030405060708090A0B0C0D0E0F: firmware write block 4, 64 bytes -> ok, 260 bytes"),
            std::string::npos)
      << t;
  EXPECT_NE(t.find("firmware write block 5: failed (fault) -> error 0xE000404F"), std::string::npos) << t;
  EXPECT_NE(t.find("24 FirmwareVersionText"), std::string::npos);
  EXPECT_NE(t.find("out=312E3030"), std::string::npos);  // "1.00"
  k.control({"trace", "clear"}, 0);
  EXPECT_EQ(k.control({"trace"}, 0).out, "");
}

}  // namespace
}  // namespace kv30sim::test
