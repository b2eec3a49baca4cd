// kv30d stopped by a signal while a peer has a device prepared: the device
// goes back to the audio driver before the driver is gone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DriverPeer.h"
#include "support/Wait.h"
#include "tests/driver/harness/UsbEmu.h"

namespace {

TEST(Kv30dStop, ASignalGivesAPreparedDeviceBackToTheAudioDriver) {
  usbemu::UsbEmu emu{{KV30D, "--socket", "{socket}"}};
  unsigned device = emu.plug();
  ASSERT_TRUE(emu.startDriver());
  kv30test::DriverPeer peer(emu.socketPath());
  std::vector<uint32_t> drivers;
  ASSERT_TRUE(kv30test::waitUntil([&] { return (drivers = peer.match(kv30test::kDriverClass)).size() == 1; }));
  uint32_t uc = peer.open(drivers[0]);
  ASSERT_NE(uc, 0u);
  ASSERT_EQ(peer.command(uc, ZXCMD_PrepareFirmwareUpdate).result, kv30::wire::ret::Success);
  for (const usbemu::InterfaceState& i : emu.state(device).interfaces) ASSERT_TRUE(i.claimed) << i.driver;

  // The peer stays connected: only the stop can give the device back.
  EXPECT_EQ(emu.must("driver stop"), "stopped exit=0");
  EXPECT_TRUE(emu.state(device).untouched()) << emu.must("state " + std::to_string(device));
}

}  // namespace
