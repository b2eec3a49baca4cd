// kv30d on an emulated USB bus: what it publishes, what it lets a peer do to
// a device, and that it always gives a device back to the audio driver. Each
// case has a bus, a driver and a socket of its own.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "DriverPeer.h"
#include "support/Wait.h"
#include "tests/driver/harness/UsbEmu.h"

namespace {

namespace wire = kv30::wire;
using kv30test::DriverPeer;
using kv30test::kDriverClass;
using kv30test::kUsbDeviceClass;
using kv30test::waitUntil;
using usbemu::Seconds;
using usbemu::UsbEmu;

// Each case gets a new fixture and with it a new bus whose ids begin at 1, which is why cases may
// write the first device as a plain 1 in commands. Devices must be plugged through plug() here,
// not through emu, or TearDown() does not check them.
class Kv30d : public ::testing::Test {
 protected:
  UsbEmu emu{{KV30D, "--socket", "{socket}"}};
  std::vector<unsigned> devices;

  unsigned plug(const std::string& options = "") {
    devices.push_back(emu.plug(options));
    return devices.back();
  }

  // After every case the driver is up and every device on the bus is back
  // with its audio driver, nothing claimed.
  void TearDown() override {
    // Disconnecting comes first: a device this peer has prepared stays claimed as long as the
    // connection lives, and the wait below would run out.
    peer.reset();
    EXPECT_TRUE(emu.driverRunning()) << emu.must("driver");
    for (unsigned d : devices) {
      // A device that was unplugged or never returned has no interfaces to give back.
      if (emu.state(d).presence != "present") continue;
      EXPECT_TRUE(waitUntil([&] { return emu.state(d).untouched(); }, Seconds(5)))
          << "device " << d << ": " << emu.must("state " + std::to_string(d));
    }
  }

  // Asks anew in each round and wants both classes at n in the same round, since the driver
  // publishes and withdraws services in its own time.
  static bool servicesAre(DriverPeer& peer, size_t n) {
    return waitUntil([&] { return peer.match(kDriverClass).size() == n && peer.match(kUsbDeviceClass).size() == n; },
                     Seconds(5));
  }

  // The user client of the only driver service.
  static uint32_t openOnly(DriverPeer& peer) {
    std::vector<uint32_t> s = peer.match(kDriverClass);
    EXPECT_EQ(s.size(), 1u);
    return s.empty() ? 0 : peer.open(s[0]);
  }

  // The driver started on the one device plugged, and `peer` with the user
  // client of its driver service open; 0 when any of it failed.
  std::optional<DriverPeer> peer;
  uint32_t startAndOpen() {
    if (!emu.startDriver()) return 0;
    peer.emplace(emu.socketPath());
    return servicesAre(*peer, 1) ? openOnly(*peer) : 0;
  }
};

// The length is capped at 16, so a text that fills its field without a terminator is not read
// past.
std::string versionText(const DriverPeer::Answer& a) {
  return std::string(reinterpret_cast<const char*>(a.record.payload),
                     strnlen(reinterpret_cast<const char*>(a.record.payload), 16));
}

// Follows two devices through their whole life: one there before the driver starts and one that
// arrives later. Only the first is unplugged while the subscription's event is awaited, so the
// event can be matched to one service.
TEST_F(Kv30d, PublishesDevicesAtStartAndByHotplugAndTerminatesThemOnDeparture) {
  unsigned first = plug();
  ASSERT_TRUE(emu.startDriver());
  DriverPeer peer(emu.socketPath());
  ASSERT_TRUE(servicesAre(peer, 1)) << "the device plugged before the start";
  uint32_t usb = peer.match(kUsbDeviceClass)[0];
  EXPECT_EQ(peer.number(usb, "idVendor"), 0x2E6A);
  EXPECT_EQ(peer.number(usb, "idProduct"), 0x0208);

  // A product outside the model table is left alone; the later KV-41 shows
  // that the driver had looked at it by then.
  plug("--product 0x0300");
  unsigned second = plug("--product 0x0201 --firmware 1.02");
  ASSERT_TRUE(servicesAre(peer, 2)) << "the device plugged while running";
  uint32_t terminations = peer.subscribe(wire::Event::Terminate, kDriverClass);

  // What the driver service answers comes from the device itself.
  std::vector<uint32_t> drivers = peer.match(kDriverClass);
  uint32_t uc = peer.open(drivers[1]);
  ASSERT_NE(uc, 0u);
  EXPECT_EQ(versionText(peer.command(uc, ZXCMD_FirmwareVersionText)), "1.02");
  ZX_DeviceDescriptor d{};
  DriverPeer::Answer summary = peer.command(uc, ZXCMD_DeviceDescriptor);
  EXPECT_EQ(summary.result, wire::ret::Success);
  std::memcpy(&d, summary.record.payload, sizeof d);
  EXPECT_EQ(d.idVendor, 0x2E6A);
  EXPECT_EQ(d.idProduct, 0x0201);
  // The version has one byte for each part, so 1.02 reads as 0x0102.
  EXPECT_EQ(d.bcdDevice, 0x0102);
  EXPECT_EQ(d.revision, 'A');
  // The bus number sits in the top byte, hence the shift by 24.
  EXPECT_EQ(d.locationID >> 24, 1u) << "bus 1";
  EXPECT_EQ(peer.command(uc, ZXCMD_GetDigitalOutSelector).result, wire::ret::Unsupported);

  emu.unplug(first);
  ASSERT_TRUE(servicesAre(peer, 1)) << "the departed device's services";
  auto e = peer.nextEvent(5000);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->subscription, terminations);
  EXPECT_EQ(e->service, drivers[0]);
  EXPECT_EQ(peer.match(kDriverClass), std::vector<uint32_t>{drivers[1]});
  emu.unplug(second);
  EXPECT_TRUE(servicesAre(peer, 0));
}

TEST_F(Kv30d, CarriesControlRequestsOfBothPathsAndFailsWhatTheDeviceRefuses) {
  plug();
  uint32_t uc = startAndOpen();
  ASSERT_NE(uc, 0u);
  // Kept to compare with at the end of the refused requests, which must not have changed a byte.
  std::string image = emu.dump(1);

  DriverPeer::Answer version = peer->usbRequest(uc, true, EDRQ_Vendor, 0x56, 0, 0, std::vector<uint8_t>(3));
  EXPECT_EQ(version.result, wire::ret::Success);
  ZX_RequestDataFirst r;
  // The reply's record is read again as a length followed by the data, the layout used for replies
  // to requests.
  std::memcpy(&r, &version.record, sizeof r);
  EXPECT_EQ(r.length, 3u);
  EXPECT_EQ(std::vector<uint8_t>(r.data, r.data + 3), (std::vector<uint8_t>{'A', 1, 0}));

  // The index selects a block of 64 bytes, so block 95 must equal the image from offset 95 * 64 =
  // 6080.
  DriverPeer::Answer block = peer->usbRequest(uc, true, EDRQ_Vendor, 0x55, 0, 95, std::vector<uint8_t>(64));
  std::memcpy(&r, &block.record, sizeof r);
  EXPECT_EQ(block.result, wire::ret::Success);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(r.data), 64), image.substr(95 * 64, 64));

  // Refused by the device: a short answer, an unknown request, and a commit with nothing staged.
  EXPECT_NE(peer->usbRequest(uc, true, EDRQ_Vendor, 0x56, 0, 0, std::vector<uint8_t>(8)).result, wire::ret::Success);
  EXPECT_NE(peer->usbRequest(uc, true, EDRQ_Vendor, 0x99, 0, 0, std::vector<uint8_t>(8)).result, wire::ret::Success);
  EXPECT_NE(peer->usbRequest(uc, false, EDRQ_Standard, 0x0B, 0, 1, {}).result, wire::ret::Success);
  EXPECT_EQ(emu.dump(1), image);

  // The device's own interface goes the same way.
  wire::DeviceRequestRequest rq{};
  rq.service = peer->match(kUsbDeviceClass)[0];
  // 0xC0 is a vendor request to the device itself with data coming in, the same as the version
  // request above; only the path through the driver differs.
  rq.bmRequestType = 0xC0;
  rq.bRequest = 0x56;
  rq.wLength = 3;
  // Empties the record, so that the single entry expected below can only come from the direct
  // call.
  emu.requests(1, true);
  kv30::wire::Client direct;
  ASSERT_EQ(direct.connect(emu.socketPath()), "");
  auto f = direct.call(wire::Type::DeviceRequest, &rq, sizeof rq);
  ASSERT_TRUE(f);
  EXPECT_EQ(kv30::wire::resultOf(*f), wire::ret::Success);
  // The three data bytes follow the fixed reply header directly in the frame's body.
  ASSERT_EQ(f->body.size(), sizeof(wire::DeviceRequestReply) + 3);
  EXPECT_EQ(f->body[sizeof(wire::DeviceRequestReply)], 'A');
  std::vector<usbemu::Request> seen = emu.requests(1);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].bRequest, 0x56);
  EXPECT_EQ(seen[0].wLength, 3);
}

TEST_F(Kv30d, ARequestThatTimesOutFailsAndTheNextOneGoesThrough) {
  plug();
  uint32_t uc = startAndOpen();
  ASSERT_NE(uc, 0u);
  emu.must("fault set 1 latency 5500");  // beyond the driver's 5 s
  // The peer waits 10 s, longer than both the driver's limit and the delay of 5.5 s, so the
  // failure seen is the driver's answer and not the peer giving up.
  EXPECT_NE(peer->usbRequest(uc, true, EDRQ_Vendor, 0x56, 0, 0, std::vector<uint8_t>(3), 10000).result,
            wire::ret::Success);
  emu.must("fault clear 1 latency");
  EXPECT_EQ(peer->usbRequest(uc, true, EDRQ_Vendor, 0x56, 0, 0, std::vector<uint8_t>(3)).result, wire::ret::Success);
}

TEST_F(Kv30d, ADeviceUnpluggedUnderARequestFailsItAndComesBackWhole) {
  unsigned device = plug();
  uint32_t uc = startAndOpen();
  ASSERT_NE(uc, 0u);
  // Preparing first means that the device leaves with its interfaces claimed, and TearDown() then
  // checks that none of this survives the replug.
  ASSERT_EQ(peer->command(uc, ZXCMD_PrepareFirmwareUpdate).result, wire::ret::Success);
  emu.must("fault set 1 latency 2000");
  emu.requests(device, true);
  // Starts as Success so that the check after the join fails unless the call really stored a
  // failure.
  int32_t result = wire::ret::Success;
  // The call blocks until the driver answers, so it needs a thread of its own. The peer is not
  // used from the main thread until the join, which also makes the result visible here.
  std::thread request([&] {
    result = peer->usbRequest(uc, false, EDRQ_Vendor, 0x55, 0, 7, std::vector<uint8_t>(64, 0xA5), 10000).result;
  });
  // Unplugging before the device has seen the request would only test a request to an absent
  // device. The two seconds of latency keep it pending long enough to pull the device from under
  // it.
  EXPECT_TRUE(waitUntil([&] { return emu.requests(device).size() == 1; }, Seconds(5))) << "the request is on its way";
  emu.unplug(device);
  request.join();
  EXPECT_NE(result, wire::ret::Success);
  EXPECT_TRUE(servicesAre(*peer, 0));

  emu.must("fault clear 1 latency");
  emu.must("replug " + std::to_string(device));
  EXPECT_TRUE(servicesAre(*peer, 1)) << "and it is taken up again";
}

// What stands in the way of an update, and what lifts it.
struct Obstacle {
  const char* name;
  std::string set, lift;
  size_t interface;
};
// GoogleTest finds this by its name and shows the case's name in messages instead of the raw bytes
// of the parameter.
void PrintTo(const Obstacle& o, std::ostream* os) { *os << o.name; }
class PrepareRefused : public Kv30d, public ::testing::WithParamInterface<Obstacle> {};

TEST_P(PrepareRefused, TouchesNothingUntilTheObstacleGoes) {
  const Obstacle& o = GetParam();
  plug();
  uint32_t uc = startAndOpen();
  ASSERT_NE(uc, 0u);
  emu.must(o.set);
  // Taken after the obstacle is in place, so the comparison below shows only what the refused
  // attempt did.
  usbemu::DeviceState was = emu.state(1);

  EXPECT_NE(peer->command(uc, ZXCMD_PrepareFirmwareUpdate).result, wire::ret::Success);
  usbemu::DeviceState now = emu.state(1);
  // Interfaces other than the blocked one count too. With interface 2 held, an attempt that took 0
  // and 1 before it failed must have given them back.
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(now.interfaces[i].driver, was.interfaces[i].driver) << "interface " << i;
    EXPECT_FALSE(now.interfaces[i].claimed) << "interface " << i;
  }
  // The obstacle itself must still stand: the driver may neither break the other program's hold
  // nor stop the stream.
  EXPECT_TRUE(now.interfaces[o.interface].held || now.interfaces[o.interface].alt == 1);

  emu.must(o.lift);
  // Uses the same user client again, so a refusal must not leave it unusable.
  EXPECT_EQ(peer->command(uc, ZXCMD_PrepareFirmwareUpdate).result, wire::ret::Success);
  for (const usbemu::InterfaceState& i : emu.state(1).interfaces) EXPECT_TRUE(i.claimed) << "prepared: all taken";
  peer->disconnect();  // and given back when the connection goes (TearDown)
}

// "stream 1 1 1" sets interface 1 of device 1 to alternate setting 1, and a last 0 ends the
// stream; "hold 1 0 on" takes interface 0. The names become part of the test names, where
// GoogleTest allows only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Kv30d, PrepareRefused,
                         ::testing::Values(Obstacle{"StreamingOut", "stream 1 1 1", "stream 1 1 0", 1},
                                           Obstacle{"StreamingIn", "stream 1 2 1", "stream 1 2 0", 2},
                                           Obstacle{"ControlInterfaceHeld", "hold 1 0 on", "hold 1 0 off", 0},
                                           Obstacle{"StreamingInterfaceHeld", "hold 1 2 on", "hold 1 2 off", 2}),
                         [](const ::testing::TestParamInfo<Obstacle>& info) { return std::string(info.param.name); });

TEST_F(Kv30d, OneConnectionAtATimeHasTheDevicePrepared) {
  plug();
  ASSERT_TRUE(emu.startDriver());
  DriverPeer first(emu.socketPath()), second(emu.socketPath());
  ASSERT_TRUE(servicesAre(first, 1));
  // Both clients are opened while there is one service, as openOnly() expects. The second device
  // is plugged afterwards, so both clients are sure to mean the first.
  uint32_t a = openOnly(first), b = openOnly(second);
  ASSERT_TRUE(a && b);
  unsigned other = plug();
  ASSERT_TRUE(servicesAre(first, 2));
  ASSERT_EQ(first.command(a, ZXCMD_PrepareFirmwareUpdate).result, wire::ret::Success);
  EXPECT_EQ(first.command(a, ZXCMD_PrepareFirmwareUpdate).result, wire::ret::Success) << "again, same connection";
  EXPECT_NE(second.command(b, ZXCMD_PrepareFirmwareUpdate).result, wire::ret::Success);
  for (const usbemu::InterfaceState& i : emu.state(1).interfaces) EXPECT_TRUE(i.claimed);
  EXPECT_TRUE(emu.state(other).untouched()) << "a device nobody prepared";
  first.disconnect();
  ASSERT_TRUE(waitUntil([&] { return emu.state(1).untouched(); }, Seconds(5))) << emu.must("state 1");
  // The client that was refused succeeds without opening again, once the first connection's claim
  // is gone.
  EXPECT_EQ(second.command(b, ZXCMD_PrepareFirmwareUpdate).result, wire::ret::Success);
}

// After re-enumeration the device comes back late, or never; the driver
// follows it by hot-plug and reads its version again.
TEST_F(Kv30d, FollowsAReenumerationThatComesBackLate) {
  plug();
  emu.must("fault set 1 return-late 1500");
  emu.must("fault set 1 return-version 1.01");
  uint32_t uc = startAndOpen();
  ASSERT_NE(uc, 0u);
  // Subscribed before the request that makes the device leave, so that its return cannot slip by
  // unseen.
  uint32_t published = peer->subscribe(wire::Event::Publish, kDriverClass);
  EXPECT_EQ(peer->usbRequest(uc, false, EDRQ_Vendor, 0x52, 0, 0, {}).result, wire::ret::Success);
  ASSERT_TRUE(servicesAre(*peer, 0)) << "the device left";
  // The device stays away for 1500 ms from its departure, so a silence of 1000 ms fits as long as
  // the wait above took less than about 500 ms.
  EXPECT_FALSE(peer->nextEvent(1000)) << "back before its time";
  auto back = peer->nextEvent(3000);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->subscription, published);
  uint32_t again = peer->open(back->service);
  // The version differs from the one before the departure, so a text remembered from the first
  // arrival would fail here.
  EXPECT_EQ(versionText(peer->command(again, ZXCMD_FirmwareVersionText)), "1.01");
}

TEST_F(Kv30d, ForgetsAReenumerationThatNeverComesBack) {
  plug();
  emu.must("fault set 1 return-never");
  uint32_t uc = startAndOpen();
  ASSERT_NE(uc, 0u);
  peer->subscribe(wire::Event::Publish, kDriverClass);
  EXPECT_EQ(peer->usbRequest(uc, false, EDRQ_Vendor, 0x52, 0, 0, {}).result, wire::ret::Success);
  ASSERT_TRUE(servicesAre(*peer, 0));
  // Five times the bus's usual return delay of 300 ms, so a device that did come back would be
  // noticed.
  EXPECT_FALSE(peer->nextEvent(1500));
  EXPECT_EQ(emu.state(1).presence, "gone");
  EXPECT_EQ(peer->command(uc, ZXCMD_FirmwareVersionText).result == wire::ret::Success, false)
      << "the old connection's device is gone";
}

TEST_F(Kv30d, RefusesAPeerOfAnotherUserBeforeItsHello) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  plug();
  ASSERT_TRUE(emu.startDriver());
  // Open the way in, so that only the driver's own check stands between.
  std::string folder = emu.socketPath().substr(0, emu.socketPath().rfind('/'));
  // mkdtemp makes the folder with mode 0700 and the run folder has the same. 0711 lets another
  // user pass through both without listing them, and 0666 lets it connect to the socket.
  ASSERT_EQ(::chmod(emu.dir().c_str(), 0711), 0);
  ASSERT_EQ(::chmod(folder.c_str(), 0711), 0);
  ASSERT_EQ(::chmod(emu.socketPath().c_str(), 0666), 0);
  pid_t child = ::fork();
  if (child == 0) {
    // The child reports by exit code alone: 3 and 4 mean that the setup failed, 1 that the driver
    // answered or kept the connection open, 0 that it closed without a reply.
    if (::setuid(65534) != 0) ::_exit(3);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // The address was zeroed, and one byte less than the array is copied, so the path stays
    // terminated.
    std::strncpy(a.sun_path, emu.socketPath().c_str(), sizeof a.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) ::_exit(4);
    wire::HelloRequest h{wire::kMagic, wire::kProtocolVersion};
    std::vector<uint8_t> hello;
    wire::appendFrame(hello, static_cast<uint16_t>(wire::Type::Hello), 1, &h, sizeof h);
    (void)!::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL);
    pollfd p{fd, POLLIN, 0};
    char b[64];
    // Closed without a word: no reply to the hello.
    ::_exit(::poll(&p, 1, 5000) == 1 && ::read(fd, b, sizeof b) <= 0 ? 0 : 1);
  }
  int status = 0;
  // Twice the child's own poll limit of 5 s, so a child that merely timed out still gets to report
  // it.
  if (!waitUntil([&] { return ::waitpid(child, &status, WNOHANG) == child; }, Seconds(10))) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    FAIL() << "the other user's peer hangs";
  }
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "a peer of another user was answered";
  ::chmod(folder.c_str(), 0700);
  DriverPeer mine(emu.socketPath());
  EXPECT_TRUE(servicesAre(mine, 1)) << "and the driver serves its own user still";
}

TEST_F(Kv30d, ThousandPlugAndUnplugEventsLeaveItServingInBoundedMemory) {
  ASSERT_TRUE(emu.startDriver());
  DriverPeer peer(emu.socketPath());
  uint32_t published = peer.subscribe(wire::Event::Publish, kDriverClass);
  uint32_t terminated = peer.subscribe(wire::Event::Terminate, kDriverClass);
  // Plugged after both subscriptions, so the first cycle finds its publication like the later
  // ones.
  unsigned device = plug();
  long warm = 0;
  int publications = 0, terminations = 0;
  for (int i = 0; i < 1000; ++i) {
    auto p = peer.nextEvent(5000);
    // Events must alternate strictly, and the departure must name the service just published.
    // Waiting for each one before the next step keeps the driver from merging a quick departure
    // and return.
    ASSERT_TRUE(p && p->subscription == published) << "cycle " << i;
    ++publications;
    emu.unplug(device);
    auto t = peer.nextEvent(5000);
    ASSERT_TRUE(t && t->subscription == terminated && t->service == p->service) << "cycle " << i;
    ++terminations;
    emu.must("replug " + std::to_string(device));
    // The baseline is taken after some cycles, so that buffers and caches that grow once are not
    // counted as a leak.
    if (i == 100) warm = emu.driverRssKiB();
  }
  // The last cycle ended with a replug, so one device is back on the bus.
  ASSERT_TRUE(servicesAre(peer, 1));
  EXPECT_EQ(publications, 1000);
  EXPECT_EQ(terminations, 1000);
  long end = emu.driverRssKiB();
  std::printf("kv30d resident: %ld KiB after 100 plug cycles, %ld KiB after 1000\n", warm, end);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The sanitizers keep freed memory aside; their leak check at the driver's exit stands in.
  (void)end;
#else
  // About 900 cycles lie between the two readings. A loss of 2 KiB in each would add some 1800 KiB
  // and fail, while 1024 KiB leaves room for noise in the allocator.
  EXPECT_LT(end - warm, 1024) << "resident memory grows with every arrival";
#endif
}

}  // namespace
