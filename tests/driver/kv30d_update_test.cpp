// The updater, on its headless front, updating an emulated KV-30 through
// kv30d and libusb: what reaches the device, in what order, and what the
// device runs afterwards.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "Harness.h"
#include "StatusTexts.h"
#include "support/Wait.h"
#include "tests/driver/harness/UsbEmu.h"

namespace {

using namespace e2e::texts;
using e2e::Session;
using e2e::WindowState;
using usbemu::Seconds;

constexpr Seconds kUpdateBound(40);

std::string text(const usbemu::Request& r) {
  char s[40];
  std::snprintf(s, sizeof s, "%02x %02x %04x %04x %04x%s", r.bmRequestType, r.bRequest, r.wValue, r.wIndex, r.wLength,
                r.stalled ? " stall" : "");
  return s;
}

std::string read(int block) { return text({0xC0, 0x55, 0, static_cast<uint16_t>(block), 64, false, 64}); }
std::string write(int block) { return text({0x40, 0x55, 0, static_cast<uint16_t>(block), 64, false, 64}); }

// The firmware protocol's requests, leaving out the version reads and the
// descriptor reads that arrivals bring.
std::vector<std::string> protocol(const std::vector<usbemu::Request>& all) {
  std::vector<std::string> out;
  for (const usbemu::Request& r : all)
    if (r.bRequest != 0x56 && r.bRequest != 0x06) out.push_back(text(r));
  return out;
}

// A whole update as the firmware protocol gives it.
std::vector<std::string> wholeUpdate() {
  std::vector<std::string> expected = {read(0)};
  for (int b = 0; b < 96; ++b) expected.insert(expected.end(), {write(b), read(b)});
  for (int b = 0; b < 96; ++b) expected.push_back(read(b));
  expected.push_back(text({0x00, 0x0B, 0, 1, 0, false, 0}));
  expected.push_back(text({0x40, 0x52, 0, 0, 0, false, 0}));
  return expected;
}

class Kv30dUpdate : public ::testing::Test {
 protected:
  usbemu::UsbEmu emu{{KV30D, "--socket", "{socket}"}};
  Session s;
  unsigned device = 0;
  std::string before;

  void SetUp() override {
    device = emu.plug();
    before = emu.dump(device);
    ASSERT_TRUE(emu.startDriver());
    s.startUpdater({"KV30_SIM_SOCKET=" + emu.socketPath()});
    ASSERT_TRUE(s.waitForStatus(kConnected100, Seconds(20)));
    emu.requests(device, true);
  }

  void TearDown() override {
    EXPECT_TRUE(emu.driverRunning()) << emu.must("driver");
    // Once the updater is gone, the device is the audio driver's again.
    if (emu.state(device).presence != "present") return;
    s.signal(SIGKILL);
    s.waitExit();
    EXPECT_TRUE(kv30test::waitUntil([&] { return emu.state(device).untouched(); }, Seconds(5)))
        << emu.must("state " + std::to_string(device));
  }
};

TEST_F(Kv30dUpdate, WholeUpdateReachesTheDeviceInProtocolOrderAndCommits) {
  s.press("push:3");
  ASSERT_TRUE(s.waitForStatus(kSuccess, kUpdateBound));
  EXPECT_EQ(emu.dump(device), Session::bundleImage()) << "the device runs the carried image";

  std::vector<usbemu::Request> all = emu.requests(device);
  EXPECT_EQ(protocol(all), wholeUpdate());
  EXPECT_EQ(all.empty() ? 0 : all.back().bRequest, 0x56) << "the version is read again after the return";
  EXPECT_TRUE(s.window().sawStatus(kConnected101));
}

TEST_F(Kv30dUpdate, StalledWriteEndsTheWriteAndGivesTheDeviceBack) {
  emu.must("fault set 1 fail-write 5");
  s.press("push:3");
  ASSERT_TRUE(s.waitForStatus(kFailed, kUpdateBound));
  std::vector<std::string> expected = {read(0)};
  for (int b = 0; b < 5; ++b) expected.insert(expected.end(), {write(b), read(b)});
  expected.push_back(write(5) + " stall");
  EXPECT_EQ(protocol(emu.requests(device)), expected);
  EXPECT_EQ(emu.dump(device), before);
  // The update has failed: the driver lets go while the updater still runs.
  EXPECT_TRUE(kv30test::waitUntil([&] { return emu.state(device).untouched(); }, Seconds(5)))
      << emu.must("state " + std::to_string(device));
}

TEST_F(Kv30dUpdate, DevicePulledMidWriteKeepsItsImage) {
  s.press("push:3");
  ASSERT_TRUE(kv30test::waitUntil([&] { return emu.requests(device).size() >= 40; }, kUpdateBound));
  emu.unplug(device);
  ASSERT_TRUE(s.waitFor([](const WindowState& w) { return w.sawStatus(kFailed); }, kUpdateBound));
  EXPECT_EQ(emu.dump(device), before) << "the active image stays whole";
  for (const std::string& r : protocol(emu.requests(device))) EXPECT_NE(r.substr(0, 5), "00 0b") << "no commit";

  // It comes back as it left, and is the audio driver's.
  emu.must("replug " + std::to_string(device));
  ASSERT_TRUE(s.waitForStatus(kConnected100, Seconds(20)));
}

}  // namespace

namespace {

TEST_F(Kv30dUpdate, ASecondUpdaterIsRefusedWhileTheFirstUpdates) {
  Session second;
  second.startUpdater({"KV30_SIM_SOCKET=" + emu.socketPath()});
  ASSERT_TRUE(second.waitForStatus(kConnected100, Seconds(20)));
  s.press("push:3");
  ASSERT_TRUE(kv30test::waitUntil([&] { return emu.requests(device).size() >= 10; }, kUpdateBound));
  second.press("push:3");
  ASSERT_TRUE(second.waitForStatus(kFailed, kUpdateBound));
  ASSERT_TRUE(s.waitForStatus(kSuccess, kUpdateBound));
  EXPECT_EQ(emu.dump(device), Session::bundleImage());
  EXPECT_EQ(protocol(emu.requests(device)), wholeUpdate()) << "the second updater sent nothing of its own";
  second.signal(SIGKILL);
  second.waitExit();
}

}  // namespace

namespace {

// After the commit the device re-enumerates and the updater gives it 1.25 s
// to come back; the driver must add no wait of its own.
struct Return {
  const char* name;
  const char* fault;
  bool comesBack;
};
void PrintTo(const Return& r, std::ostream* os) { *os << r.name; }
class Kv30dReturn : public Kv30dUpdate, public ::testing::WithParamInterface<Return> {};

TEST_P(Kv30dReturn, TooLateOrNeverIsAResetFailureWithTheImageCommitted) {
  emu.must(std::string("fault set 1 ") + GetParam().fault);
  s.press("push:3");
  ASSERT_TRUE(s.waitForStatus(kResetFailed, kUpdateBound));
  EXPECT_EQ(emu.dump(device), Session::bundleImage()) << "the commit made the new image active";
  if (GetParam().comesBack) {
    EXPECT_TRUE(s.waitForStatus(kConnected101, Seconds(10))) << "taken up when it does come back";
  } else {
    EXPECT_EQ(emu.state(device).presence, "gone");
  }
}

INSTANTIATE_TEST_SUITE_P(Kv30dUpdate, Kv30dReturn,
                         ::testing::Values(Return{"Late", "return-late 2500", true},
                                           Return{"Never", "return-never", false}),
                         [](const ::testing::TestParamInfo<Return>& info) { return std::string(info.param.name); });

}  // namespace
