/*
 * Checks when and where the client reports that services appear, send messages or go away, while
 * simulated devices are plugged and unplugged and the daemon is killed, restarted or full. A test
 * arms notifications on a port, causes an event through the simulated daemon, and runs the run
 * loop until the callbacks have filled a MatchRecord or InterestRecord. Services already there
 * when a notification is armed come out of its first iterator, later ones through the callback, so
 * the expected counts depend on the order of plugging and arming. That nothing arrives is checked
 * by running the loop a little longer.
 */
#include <IOKit/IOKitLib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

#include <unistd.h>

#include "IOKitFixture.h"
#include "support/OutputCapture.h"
#include "support/Wait.h"
#include <kv30/Client.h>
#include <kv30/DriverRecords.h>

using namespace iokittest;

namespace {

// The daemon is not started here, so each test decides whether it comes before or after the
// notifications are armed.
class IOKitNotifications : public ::testing::Test {
 protected:
  SimKernel sim{SimKernel::Start::Later};
};

TEST_F(IOKitNotifications, PlugPublishesAndUnplugTerminatesTheSameService) {
  ASSERT_TRUE(sim.start());
  Port port;
  MatchRecord published, terminated;
  std::vector<io_service_t> present;
  ASSERT_NE(port.add(kIOPublishNotification, IOServiceMatching(kDriverClass), published, &present), 0u);
  // Armed before the device exists: the termination is reported for a service that was published
  // only later.
  ASSERT_NE(port.add(kIOTerminatedNotification, IOServiceMatching(kDriverClass), terminated), 0u);
  EXPECT_TRUE(present.empty());

  unsigned id = sim.plug();
  ASSERT_TRUE(runLoopUntil([&] { return published.services() == 1; }));
  ASSERT_TRUE(sim.unplug(id));
  ASSERT_TRUE(runLoopUntil([&] { return terminated.services() == 1; }));
  // Both callbacks must give the same name, so that a caller can tell which of its services went
  // away.
  EXPECT_EQ(terminated.last(), published.last());
  EXPECT_FALSE(published.offThread || terminated.offThread);
  EXPECT_EQ(published.services(), 1u) << "one device, one driver service";
}

// record.batches gets one entry per callback, so its size counts callbacks and not services.
TEST_F(IOKitNotifications, CallbackRunsOnlyWhenTheDrainedIteratorGetsNewEntries) {
  ASSERT_TRUE(sim.start());
  ASSERT_NE(sim.plug(), 0u);
  Port port;
  MatchRecord record;
  std::vector<io_service_t> present;
  io_iterator_t iterator = port.add(kIOPublishNotification, IOServiceMatching(kDriverClass), record, &present);
  ASSERT_EQ(present.size(), 1u) << "a device present at arming is in the first iterator";

  ASSERT_NE(sim.plug(), 0u);
  ASSERT_TRUE(runLoopUntil([&] { return record.batches.size() == 1; }));
  EXPECT_EQ(record.batches[0].size(), 1u);

  // A callback that leaves the iterator full disarms it.
  record.drainInCallback = false;
  ASSERT_NE(sim.plug(), 0u);
  ASSERT_TRUE(runLoopUntil([&] { return record.batches.size() == 2; }));
  // The device from the line before is still in the iterator, so this one joins it without a
  // callback.
  ASSERT_NE(sim.plug(), 0u);
  EXPECT_FALSE(runLoopUntil([&] { return record.batches.size() > 2; }, 0.3));
  // Draining by hand returns the two that waited and arms the notification again, which is why the
  // next batch holds a single service.
  EXPECT_EQ(drain(iterator).size(), 2u) << "both arrivals wait in the iterator";

  // Drained again: armed again.
  record.drainInCallback = true;
  ASSERT_NE(sim.plug(), 0u);
  ASSERT_TRUE(runLoopUntil([&] { return record.batches.size() == 3; }));
  EXPECT_EQ(record.batches[2].size(), 1u);
}

TEST_F(IOKitNotifications, DeliveredOnTheThreadWhoseRunLoopHoldsTheSource) {
  ASSERT_TRUE(sim.start());
  IONotificationPortRef port = IONotificationPortCreate(kIOMasterPortDefault);
  ASSERT_NE(port, nullptr);
  MatchRecord record;
  std::atomic<bool> delivered{false}, stop{false};
  std::thread loop([&] {
    // The record is told which thread to expect, so offThread is judged against this one and not
    // against the main thread.
    record.thread = std::this_thread::get_id();
    CFRunLoopAddSource(CFRunLoopGetCurrent(), IONotificationPortGetRunLoopSource(port),
                       kCFRunLoopDefaultMode);
    // Only this thread touches record.batches while it runs; the main thread watches the atomic
    // delivered instead. stop ends the loop early, and 10 seconds is the most it takes.
    runLoopUntil([&] { delivered = !record.batches.empty(); return delivered || stop; }, 10);
    CFRunLoopRemoveSource(CFRunLoopGetCurrent(), IONotificationPortGetRunLoopSource(port),
                          kCFRunLoopDefaultMode);
  });
  io_iterator_t iterator = 0;
  ASSERT_EQ(IOServiceAddMatchingNotification(port, kIOPublishNotification, IOServiceMatching(kDriverClass),
                                             recordMatches, &record, &iterator),
            kIOReturnSuccess);
  // Emptying the first iterator arms the notification; without this the plug below would cause no
  // callback.
  EXPECT_TRUE(drain(iterator).empty());
  EXPECT_NE(sim.plug(), 0u);
  // The main thread runs no loop of its own here: only the other thread can deliver.
  kv30test::waitUntil([&] { return delivered.load(); }, kv30test::Seconds(5));
  stop = true;
  // Joined before offThread is read, so the record is no longer being written, and before the port
  // is destroyed, as the thread uses its source to the end.
  loop.join();
  EXPECT_TRUE(delivered);
  EXPECT_FALSE(record.offThread);
  IOObjectRelease(iterator);
  IONotificationPortDestroy(port);
}

TEST_F(IOKitNotifications, InterestMessagesReachTheServicesCallback) {
  ASSERT_TRUE(sim.start());
  unsigned id = sim.plug();
  Port port;
  MatchRecord record;
  std::vector<io_service_t> present;
  port.add(kIOPublishNotification, IOServiceMatching(kDriverClass), record, &present);
  ASSERT_EQ(present.size(), 1u);

  io_object_t wrongType = 0;
  InterestRecord interest;
  // An interest type other than the general one is refused as unsupported and not silently
  // accepted.
  EXPECT_EQ(IOServiceAddInterestNotification(port.get(), present[0], "IOBusyInterest", recordInterest,
                                             &interest, &wrongType),
            kIOReturnUnsupported);
  io_object_t notification = 0;
  ASSERT_EQ(IOServiceAddInterestNotification(port.get(), present[0], kIOGeneralInterest, recordInterest,
                                             &interest, &notification),
            kIOReturnSuccess);
  ASSERT_TRUE(sim.notify(id, 3));
  ASSERT_TRUE(sim.notify(id, 34));
  ASSERT_TRUE(runLoopUntil([&] { return interest.messages.size() == 2; }));
  for (size_t i = 0; i < 2; ++i) {
    const auto& m = interest.messages[i];
    EXPECT_EQ(m.service, present[0]);
    EXPECT_EQ(m.type, kZXInterestMessageType);
    // Stops the test before the two words below are read from a message that is too short.
    ASSERT_GE(m.words.size(), 2u);
    EXPECT_EQ(m.words[0], kZXInterestRecordTag);
    // The second word carries the number given to notify(), and the order is kept: 3 comes first,
    // then 34.
    EXPECT_EQ(m.words[1], i == 0 ? 3u : 34u);
  }

  // Released: no more messages.
  IOObjectRelease(notification);
  ASSERT_TRUE(sim.notify(id, 3));
  EXPECT_FALSE(runLoopUntil([&] { return interest.messages.size() > 2; }, 0.3));
}

TEST_F(IOKitNotifications, DestroyedPortDeliversNothingAndItsObjectsStillRelease) {
  ASSERT_TRUE(sim.start());
  unsigned id = sim.plug();
  IONotificationPortRef port = IONotificationPortCreate(kIOMasterPortDefault);
  CFRunLoopSourceRef source = IONotificationPortGetRunLoopSource(port);
  // An extra reference, because the source is still asked about after the port that handed it out
  // is destroyed.
  CFRetain(source);
  CFRunLoopAddSource(CFRunLoopGetCurrent(), source, kCFRunLoopDefaultMode);
  MatchRecord record;
  InterestRecord interest;
  io_iterator_t iterator = 0;
  io_object_t notification = 0;
  ASSERT_EQ(IOServiceAddMatchingNotification(port, kIOPublishNotification, IOServiceMatching(kDriverClass),
                                             recordMatches, &record, &iterator),
            kIOReturnSuccess);
  // Drained, so the notification is armed when the port goes and the silence afterwards cannot
  // come from an iterator that was still full.
  std::vector<io_service_t> present = drain(iterator);
  ASSERT_EQ(present.size(), 1u);
  ASSERT_EQ(IOServiceAddInterestNotification(port, present[0], kIOGeneralInterest, recordInterest, &interest,
                                             &notification),
            kIOReturnSuccess);
  IONotificationPortDestroy(port);
  EXPECT_FALSE(CFRunLoopContainsSource(CFRunLoopGetCurrent(), source, kCFRunLoopDefaultMode));
  // One event of each kind is caused, a new service and a message, since both callbacks were
  // registered on the destroyed port.
  ASSERT_NE(sim.plug(), 0u);
  ASSERT_TRUE(sim.notify(id, 3));
  EXPECT_FALSE(runLoopUntil([&] { return !record.batches.empty() || !interest.messages.empty(); }, 0.3));
  // The iterator and the notification are names of their own and remain the caller's to release
  // after the port is gone.
  EXPECT_EQ(IOObjectRelease(iterator), kIOReturnSuccess);
  EXPECT_EQ(IOObjectRelease(notification), kIOReturnSuccess);
  CFRelease(source);
}

TEST_F(IOKitNotifications, DaemonStartedLaterPublishesItsDevices) {
  // At once, and long after the client has stopped retrying and only
  // watches the socket's directory.
  for (double later : {0.0, 1.5}) {
    // Each round has a kernel of its own, so the second one begins without a daemon again.
    SimKernel kernel{SimKernel::Start::Later};
    Port port;
    MatchRecord record;
    std::vector<io_service_t> present;
    ASSERT_NE(port.add(kIOPublishNotification, IOServiceMatching(kDriverClass), record, &present), 0u);
    EXPECT_TRUE(present.empty());
    runLoopUntil([] { return false; }, later);
    ASSERT_TRUE(kernel.start());
    ASSERT_NE(kernel.plug(), 0u);
    EXPECT_TRUE(runLoopUntil([&] { return record.services() == 1; })) << "started after " << later << " s";
  }
}

TEST_F(IOKitNotifications, RefusedFirstConnectionIsRetriedUntilTheCapFrees) {
  ASSERT_TRUE(sim.start());
  ASSERT_NE(sim.plug(), 0u);
  // Fill the daemon's connections with ones that said hello, so that it
  // refuses the port's while its socket is there all along.
  std::vector<std::unique_ptr<kv30::wire::Client>> fillers;
  // connect() returns an error text that is empty on success, so the loop ends at the first
  // refusal. The bound of 1024 keeps it finite if no refusal comes.
  while (fillers.size() < 1024) {
    auto filler = std::make_unique<kv30::wire::Client>();
    if (!filler->connect(sim.socketPath()).empty()) break;
    fillers.push_back(std::move(filler));
  }
  ASSERT_LT(fillers.size(), 1024u) << "the daemon never refused a connection";
  // Capturing starts after the slots are filled, so the single line expected below has to come
  // from the port's attempts.
  kv30test::OutputCapture stderrLines(STDERR_FILENO);
  Port port;
  MatchRecord record;
  std::vector<io_service_t> present;
  ASSERT_NE(port.add(kIOPublishNotification, IOServiceMatching(kDriverClass), record, &present), 0u);
  EXPECT_TRUE(present.empty());
  runLoopUntil([] { return false; }, 3.0);
  // Refused again and again meanwhile, and told why once.
  std::string err = stderrLines.text();
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_NE(err.find("every connection slot is taken"), std::string::npos) << err;
  // Destroying the clients frees their slots. The device was there all along, but arrives through
  // the callback, because the first iterator was handed out before any connection was accepted.
  // The wait is longer here to leave room for the next retry.
  fillers.clear();
  EXPECT_TRUE(runLoopUntil([&] { return record.services() == 1; }, 10.0));
}

TEST_F(IOKitNotifications, DaemonDeathTerminatesEveryServiceAndRestartPublishesAgain) {
  ASSERT_TRUE(sim.start());
  ASSERT_NE(sim.plug(), 0u);
  ASSERT_NE(sim.plug(), 0u);
  Port port;
  // The third record watches the same devices through their USB services, which have to be
  // reported as gone as well.
  MatchRecord published, terminated, usbTerminated;
  std::vector<io_service_t> present;
  port.add(kIOPublishNotification, IOServiceMatching(kDriverClass), published, &present);
  port.add(kIOTerminatedNotification, IOServiceMatching(kDriverClass), terminated);
  port.add(kIOTerminatedNotification, usbMatching(kVendor, kKV30), usbTerminated);
  ASSERT_EQ(present.size(), 2u);
  // One more after arming: the client learns of it only from its publication.
  ASSERT_NE(sim.plug(), 0u);
  ASSERT_TRUE(runLoopUntil([&] { return published.services() == 1; }));
  // The two services from the first iterator and this later one make up the three that must end.
  present.push_back(published.last());

  sim.kill();
  ASSERT_TRUE(runLoopUntil([&] { return terminated.services() == 3 && usbTerminated.services() == 3; }));
  std::vector<io_service_t> gone;
  for (const auto& b : terminated.batches) gone.insert(gone.end(), b.begin(), b.end());
  // Both lists are sorted, since the terminations may come in another order than the services
  // appeared.
  std::sort(gone.begin(), gone.end());
  std::sort(present.begin(), present.end());
  EXPECT_EQ(gone, present);

  ASSERT_TRUE(sim.start());
  ASSERT_NE(sim.plug(), 0u);
  // The count is 2 because published already held the device plugged after arming; the first two
  // devices went into present.
  ASSERT_TRUE(runLoopUntil([&] { return published.services() == 2; }));
  EXPECT_EQ(std::count(present.begin(), present.end(), published.last()), 0)
      << "a service of the new daemon is a new service";
  // The restart must not report the old services as terminated a second time.
  EXPECT_EQ(terminated.services(), 3u);
}

}  // namespace
