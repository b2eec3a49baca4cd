/*
 * Opens connections to a simulated device's driver service and checks what calls through them
 * return, both in normal use and after the device or the daemon has gone. The fixture starts a
 * daemon, plugs one device and holds the matching service; a test opens its connection from that
 * service and closes it itself. Calls go through dispatch(), which uses one record for the request
 * and the answer, and productOf() builds on it as a short check that a connection still works.
 */
#include <IOKit/IOKitLib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "IOKitFixture.h"
#include <kv30/DriverRecords.h>

using namespace iokittest;

namespace {

class IOKitConnections : public ::testing::Test {
 protected:
  // The order matters: the device can only be plugged into a running daemon, and the lookup
  // expects exactly the one service it brings. A failed ASSERT here skips the test body.
  void SetUp() override {
    ASSERT_TRUE(sim.start());
    device = sim.plug();
    ASSERT_NE(device, 0u);
    std::vector<io_service_t> found = matchingNow(IOServiceMatching(kDriverClass));
    ASSERT_EQ(found.size(), 1u);
    service = found[0];
  }
  // Runs even when SetUp() stopped early, in which case service may still be 0.
  void TearDown() override {
    if (service) IOObjectRelease(service);
  }

  // The caller owns the connection and closes it. A failure is reported with EXPECT, because
  // ASSERT cannot be used in a function that returns a value.
  io_connect_t open() {
    io_connect_t c = 0;
    EXPECT_EQ(IOServiceOpen(service, mach_task_self(), kZXUserClientType, &c), kIOReturnSuccess);
    return c;
  }

  SimKernel sim{SimKernel::Start::Later};
  unsigned device = 0;
  io_service_t service = 0;
};

// The record is input and output at once, so a successful call replaces the request with the
// answer. size goes in as the room for the answer and comes back as the length answered; it is
// handed on whatever the result was.
IOReturn dispatch(io_connect_t c, ZX_Dispatch& record, IOByteCount* answered = nullptr) {
  IOByteCount size = sizeof record;
  IOReturn r = IOConnectMethodStructureIStructureO(c, kZXDispatchMethod, sizeof record, &size, &record, &record);
  if (answered) *answered = size;
  return r;
}

// Returns 0 when the call fails, so a comparison with kKV30 checks the call and its answer
// together.
uint16_t productOf(io_connect_t c) {
  ZX_Dispatch record{};
  record.code = ZXCMD_DeviceDescriptor;
  if (dispatch(c, record) != kIOReturnSuccess) return 0;
  ZX_DeviceDescriptor d;
  std::memcpy(&d, record.payload, sizeof d);
  return d.idProduct;
}

TEST_F(IOKitConnections, CallIsAnsweredWithTheWholeRecord) {
  io_connect_t c = open();
  ZX_Dispatch record{};
  record.code = ZXCMD_DeviceDescriptor;
  IOByteCount answered = 0;
  ASSERT_EQ(dispatch(c, record, &answered), kIOReturnSuccess);
  EXPECT_EQ(answered, sizeof record);
  ZX_DeviceDescriptor d;
  std::memcpy(&d, record.payload, sizeof d);
  EXPECT_EQ(d.idProduct, kKV30);
  EXPECT_EQ(IOServiceClose(c), kIOReturnSuccess);
  // The closed connection is refused as a bad argument, unlike a connection whose daemon died,
  // which answers kIOReturnNotResponding.
  EXPECT_EQ(dispatch(c, record), kIOReturnBadArgument) << "a closed connection's name is gone";
}

// The calls are made while the table is being filled, in the order listed, and the loop afterwards
// only compares their results.
TEST_F(IOKitConnections, BadArgumentsAreRefusedWithoutACall) {
  io_connect_t c = open();
  ZX_Dispatch record{};
  IOByteCount size = sizeof record;
  // 1 << 20 is 1048576 bytes, far more than record holds, so the size has to be refused before the
  // buffer is touched.
  IOByteCount huge = 1 << 20;
  io_connect_t other = 0;
  struct Case {
    const char* what;
    IOReturn result;
  } cases[] = {
      {"unknown connection", IOConnectMethodStructureIStructureO(0x7777, 0, sizeof record, &size, &record, &record)},
      {"input beyond the kernel's limit", IOConnectMethodStructureIStructureO(c, 0, 1 << 20, &size, &record, &record)},
      {"output beyond the kernel's limit", IOConnectMethodStructureIStructureO(c, 0, sizeof record, &huge, &record, &record)},
      {"input size without input", IOConnectMethodStructureIStructureO(c, 0, sizeof record, &size, nullptr, &record)},
      {"open of an unknown service", IOServiceOpen(0x7777, mach_task_self(), kZXUserClientType, &other)},
      {"open without a result", IOServiceOpen(service, mach_task_self(), kZXUserClientType, nullptr)},
  };
  for (const Case& k : cases) EXPECT_EQ(k.result, kIOReturnBadArgument) << k.what;
  EXPECT_EQ(productOf(c), kKV30) << "the connection still works";
  IOServiceClose(c);
}

// The fixture still holds the service, so this opens a known name whose device has gone, not an
// unknown name. Which error comes back is left open; what counts is that there is one and that no
// connection is returned.
TEST_F(IOKitConnections, UnpluggedDeviceFailsOpenAndCalls) {
  io_connect_t c = open();
  ASSERT_TRUE(sim.unplug(device));
  ZX_Dispatch record{};
  record.code = ZXCMD_DriverVersion;
  EXPECT_NE(dispatch(c, record), kIOReturnSuccess);
  io_connect_t again = 0;
  EXPECT_NE(IOServiceOpen(service, mach_task_self(), kZXUserClientType, &again), kIOReturnSuccess);
  EXPECT_EQ(again, 0u);
  IOServiceClose(c);
}

TEST_F(IOKitConnections, DaemonDeathFailsCallsAndTheServiceStaysGone) {
  io_connect_t c = open();
  ASSERT_EQ(productOf(c), kKV30);
  sim.kill();
  ZX_Dispatch record{};
  record.code = ZXCMD_DeviceDescriptor;
  EXPECT_EQ(dispatch(c, record), kIOReturnNotResponding);
  // The second call shows that the failure lasts and is not reported just once.
  EXPECT_EQ(dispatch(c, record), kIOReturnNotResponding);

  ASSERT_TRUE(sim.start());
  // A device is plugged into the new daemon so that the old name has something it could wrongly
  // reach.
  ASSERT_NE(sim.plug(), 0u);
  io_connect_t again = 0;
  EXPECT_EQ(IOServiceOpen(service, mach_task_self(), kZXUserClientType, &again), kIOReturnNoDevice)
      << "a service of the old daemon is not the new daemon's";
  // Closing gives up the client's own name for the connection and succeeds although the daemon
  // behind it is dead.
  EXPECT_EQ(IOServiceClose(c), kIOReturnSuccess);
}

// The two threads ask different questions, so an answer handed to the wrong caller shows up as a
// wrong product or a wrong text. That makes 600 calls on the one connection, 300 from each thread.
TEST_F(IOKitConnections, CallsFromTwoThreadsOnOneConnectionGetTheirOwnAnswers) {
  io_connect_t c = open();
  // The reference text is fetched before the threads start and only read afterwards, so they can
  // share it without a lock.
  ZX_Dispatch text{};
  text.code = ZXCMD_FirmwareVersionText;
  ASSERT_EQ(dispatch(c, text), kIOReturnSuccess);
  std::atomic<int> wrong{0};
  auto products = [&] {
    for (int i = 0; i < 300; ++i)
      if (productOf(c) != kKV30) ++wrong;
  };
  auto texts = [&] {
    for (int i = 0; i < 300; ++i) {
      ZX_Dispatch r{};
      r.code = ZXCMD_FirmwareVersionText;
      if (dispatch(c, r) != kIOReturnSuccess || std::memcmp(r.payload, text.payload, 16) != 0) ++wrong;
    }
  };
  std::thread a(products), b(texts);
  a.join();
  b.join();
  EXPECT_EQ(wrong, 0);
  IOServiceClose(c);
}

}  // namespace
