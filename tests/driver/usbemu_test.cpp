// The emulated bus itself, met by a plain libusb program: what it presents,
// how it answers, and that it gives every interface back as found.
#include <gtest/gtest.h>

#include <string>

#include "support/Wait.h"
#include "tests/driver/harness/UsbEmu.h"

namespace {

using usbemu::Seconds;
using usbemu::UsbEmu;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The probe runs as the emulator's driver program and its printed lines are compared with the
// layout. Then the device's own request log is checked, so both ends of the bus have to agree.
TEST(UsbEmu, LibusbMeetsTheKV30AsUsbLayoutDescribesIt) {
  UsbEmu emu({USBEMU_PROBE});
  unsigned device = emu.plug();
  ASSERT_EQ(device, 1u);
  // rfind with position 0 tests only the start of the answer, so any text after "running" is
  // accepted.
  ASSERT_EQ(emu.must("driver start").rfind("running", 0), 0u);
  // The log and the exit status are read only once the probe has ended by itself.
  ASSERT_TRUE(kv30test::waitUntil([&] { return !emu.driverRunning(); }, Seconds(20)));
  EXPECT_EQ(emu.must("driver"), "stopped exit=0");
  std::string out = emu.driverLog();
  SCOPED_TRACE(out);
  for (const char* line : {
           "device 2e6a:0208 bcdDevice 0100 bus 1 port 1\n",
           "interfaces 3: 1/1 alts 1 1/2 alts 2 1/2 alts 2\n",
           "product KV-30\n",
           "interface 0 active 1 claim-while-bound LIBUSB_ERROR_BUSY detach OK claim OK\n",
           "interface 2 active 1 claim-while-bound LIBUSB_ERROR_BUSY detach OK claim OK\n",
           "write 64 read 64 same 1\n",
           "version 3: A 1 0\n",
           "unknown LIBUSB_ERROR_PIPE\n",
           "early commit LIBUSB_ERROR_PIPE\n",
           "interface 1 release OK attach OK active 1\n",
       })
    EXPECT_TRUE(has(out, line)) << line;

  // The model saw the requests in order; the early commit left the image alone.
  std::vector<usbemu::Request> rq = emu.requests(device);
  std::vector<std::string> seen;
  for (const usbemu::Request& r : rq) {
    char one[40];
    std::snprintf(one, sizeof one, "%02x %02x %u %u %s", r.bmRequestType, r.bRequest, r.wIndex, r.wLength,
                  r.stalled ? "stall" : "ok");
    // Request 6 is the standard descriptor read, which libusb and the system issue as they need,
    // so its number and order are not fixed.
    if (r.bRequest != 6) seen.push_back(one);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"40 55 5 64 ok", "c0 55 5 64 ok", "c0 56 0 3 ok", "c0 99 0 8 stall",
                                            "00 0b 1 0 stall"}));
  // The probe released and reattached all three interfaces before it exited.
  EXPECT_TRUE(emu.state(device).untouched()) << emu.must("state 1");
}

}  // namespace

namespace {

// Walks the probe through its second mode, where the device disappears and returns under a new
// address.
TEST(UsbEmu, SlowAnswersTimeOutAndReenumerationIsSeenByHotplug) {
  UsbEmu emu({USBEMU_PROBE, "reenumerate"});
  unsigned device = emu.plug();
  unsigned first = emu.state(device).address;
  // The 300 ms must lie between the probe's two timeouts: above the 100 ms of its first read,
  // which has to time out, and below the 1000 ms of the re-enumeration request, which has to
  // succeed.
  emu.must("fault set 1 latency 300");
  emu.must("fault set 1 return-late 200");
  ASSERT_EQ(emu.must("driver start").rfind("running", 0), 0u);
  // The latency stays for the re-enumeration request too, so be generous.
  ASSERT_TRUE(kv30test::waitUntil([&] { return !emu.driverRunning(); }, Seconds(20)));
  std::string out = emu.driverLog();
  SCOPED_TRACE(out);
  for (const char* line :
       {"slow LIBUSB_ERROR_TIMEOUT\n", "reenumerate OK\n", "left 1 old handle LIBUSB_ERROR_NO_DEVICE\n", "back 1\n"})
    EXPECT_TRUE(has(out, line)) << line;
  EXPECT_EQ(emu.state(device).presence, "present");
  EXPECT_NE(emu.state(device).address, first) << "a new USB device";
}

}  // namespace
