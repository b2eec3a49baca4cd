// The registry is once per process; every TEST runs in a process of its own
// (as ctest runs them), with its own simulated kernel.
#include "deviceapi/DeviceRegistry.h"
#include "support/PortDeallocations.h"
#include "support/SimKernel.h"
#include "support/Wait.h"

#include <IOKit/IOKitLib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <vector>

namespace {
// Runs the run loop of the calling thread between checks, since that is where the registry's
// notifications arrive. A plain sleep would hold them back. The limit is ten seconds.
bool runLoopUntil(const std::function<bool()>& done)
{
    return kv30test::waitUntil(done, kv30test::Seconds(10), kv30test::Between::RunLoop);
}

// A snapshot taken inside the callback. Slot, open state and reference count change once the
// callback returns, so they cannot be read back later. After a departure the pointer is good only
// for comparison, unless the test holds a reference.
struct Seen {
    USBDevice* device;
    ZXAPI_CBEvent event;
    int slot;
    bool open;
    int references;  // the device's count during the callback
    double at;
};

// Gives -1 for a device that is not in the table. A null argument finds the first empty slot
// instead, so -1 for null means that the table is full.
int slotOf(USBDevice* device)
{
    for (unsigned i = 0; i < kZxapiMaxDevices; ++i)
        if (zxapiDeviceMap[i] == device)
            return static_cast<int>(i);
    return -1;
}

// The fixture plays the registry's client: its callback logs each event in seen, and the tests
// plug and unplug simulated devices and compare the log with zxapiDeviceMap. Plug a device before
// init to have it reported during init, or afterwards to have it arrive through the run loop.
class DeviceApiRegistry : public ::testing::Test {
protected:
    // Runs before the fixture's members are destroyed, so the simulated kernel is still there when
    // the registry ends. The client's references go last. A test that hands a held reference to
    // someone else must take it out of held, or it is released twice.
    void TearDown() override
    {
        if (started)
            zxapiTerm();
        for (USBDevice* d : held)
            d->release();
    }

    static void callback(void* context, USBDevice* device, ZXAPI_CBEvent event)
    {
        auto* self = static_cast<DeviceApiRegistry*>(context);
        // The entry is made before retain, so the count is 1 on arrival even when the test keeps
        // the device. On departure a kept device shows 2.
        self->seen.push_back(
            {device, event, slotOf(device), device->isOpen(), device->mRefCount.load(), CFAbsoluteTimeGetCurrent()});
        if (event == ZXAPI_DeviceAttached && self->holdDevices) {
            device->retain();
            self->held.push_back(device);
        }
    }

    // Starts the registry and returns how long zxapiInit took.
    double init(const char* className = "ZRKernelDeviceMeriloKV30")
    {
        // The array starts zeroed and the copy stops one short of its size, so the name stays
        // terminated even if it is cut.
        GUID name = {};
        std::strncpy(name, className, sizeof name - 1);
        const double before = CFAbsoluteTimeGetCurrent();
        // Stored before the call because the callback can already run inside zxapiInit, and the
        // tests measure the time of those events from here.
        initStarted = before;
        zxapiInit(callback, this, name);
        started = true;
        return CFAbsoluteTimeGetCurrent() - before;
    }

    // Returns the new device's id as text, ready to be passed to the simulator's "unplug" and
    // "notify" commands.
    std::string plug(const std::vector<std::string>& options = {})
    {
        return std::to_string(sim.plug(options));
    }

    size_t countOf(ZXAPI_CBEvent event) const
    {
        return static_cast<size_t>(
            std::count_if(seen.begin(), seen.end(), [&](const Seen& s) { return s.event == event; }));
    }
    // Counts from the start of the log, not from the call. After one device was reported during
    // init, the next arrival is awaited with a count of 2.
    bool waitFor(ZXAPI_CBEvent event, size_t count)
    {
        return runLoopUntil([&] { return countOf(event) >= count; });
    }

    kv30test::SimKernel sim;
    std::vector<Seen> seen;
    std::vector<USBDevice*> held;
    bool holdDevices = false;
    bool started = false;
    double initStarted = 0;
};

// The shortest wait, in seconds, expected before an arrival is reported. Arrivals are checked to
// take at least this long, and calls that should not wait to take less.
constexpr double kSettle = 0.1;


}  // namespace

TEST_F(DeviceApiRegistry, PresentDeviceIsReportedAfterTheWaitAndBeforeInitReturns)
{
    plug();
    const double took = init();
    EXPECT_GE(took, kSettle);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].event, ZXAPI_DeviceAttached);
    EXPECT_EQ(seen[0].slot, 0);
    EXPECT_FALSE(seen[0].open);  // the client opens it
    EXPECT_EQ(seen[0].references, 1) << "the registry's own reference";
    // Measures the report itself. The duration of init alone would also pass if the device were
    // reported first and the wait came afterwards.
    EXPECT_GE(seen[0].at - initStarted, kSettle);
    EXPECT_EQ(zxapiDeviceMap[0], seen[0].device);
    EXPECT_EQ(zxapiDeviceMap[1], nullptr);
    EXPECT_NE(seen[0].device->getDeviceInstance(), 0u);
}

// The wait does not depend on finding a device: a first pass over an empty iterator takes it as
// well.
TEST_F(DeviceApiRegistry, InitWithoutDevicesStillWaits)
{
    EXPECT_GE(init(), kSettle);
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(zxapiDeviceMap[0], nullptr);
}

TEST_F(DeviceApiRegistry, DevicesPresentTogetherTakeSlotsInTheIteratorsOrder)
{
    plug({"--serial", "FIRST"});
    plug({"--serial", "SECOND"});
    init();
    ASSERT_EQ(seen.size(), 2u);
    // The serial texts tie each slot to a plug order: slot 0 must be the device plugged first.
    const char* serials[] = {"KV-30 SN FIRST", "KV-30 SN SECOND"};
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(seen[i].slot, i);
        ASSERT_TRUE(seen[i].device->open(true));
        EXPECT_STREQ(seen[i].device->mInfoText1, serials[i]);
    }
}

TEST_F(DeviceApiRegistry, ArrivalDepartureAndSlotReuse)
{
    // The client's reference keeps the first device alive after its departure, so its state and
    // count can still be read below.
    holdDevices = true;
    const std::string first = plug();
    init();
    ASSERT_EQ(seen.size(), 1u);
    USBDevice* firstDevice = seen[0].device;
    ASSERT_TRUE(firstDevice->open(true));

    // A later arrival waits before it is reported, and takes the next slot.
    const double plugging = CFAbsoluteTimeGetCurrent();
    const std::string second = plug();
    ASSERT_TRUE(waitFor(ZXAPI_DeviceAttached, 2));
    EXPECT_GE(seen[1].at - plugging, kSettle);
    EXPECT_EQ(seen[1].slot, 1);

    // Departure: the same pointer, still open during the callback, closed after.
    sim.must({"unplug", first});
    ASSERT_TRUE(waitFor(ZXAPI_DeviceDetached, 1));
    // A reference into the vector, used only before the next plug. A further event could move the
    // entries.
    const Seen& gone = seen.back();
    EXPECT_EQ(gone.device, firstDevice);
    EXPECT_EQ(gone.slot, 0);
    EXPECT_TRUE(gone.open);
    EXPECT_EQ(gone.references, 2) << "the registry's and the client's";
    EXPECT_FALSE(firstDevice->isOpen());
    EXPECT_EQ(firstDevice->mRefCount.load(), 1) << "the registry gave up its reference";
    EXPECT_EQ(zxapiDeviceMap[0], nullptr);
    EXPECT_NE(zxapiDeviceMap[1], nullptr);
    ZxVersion v;
    EXPECT_FALSE(firstDevice->getFirmwareVersion(v, false));  // the client's reference holds a closed device

    plug();
    ASSERT_TRUE(waitFor(ZXAPI_DeviceAttached, 3));
    // The freed slot 0 is taken again although slot 1 is still in use, so the lowest free slot
    // wins over the next one up.
    EXPECT_EQ(seen.back().slot, 0);
    EXPECT_NE(seen.back().device, seen[1].device);
}

TEST_F(DeviceApiRegistry, DeviceWithoutAClientReferenceGoesOnDeparture)
{
    const std::string id = plug();
    init();
    ASSERT_EQ(seen.size(), 1u);
    sim.must({"unplug", id});
    ASSERT_TRUE(waitFor(ZXAPI_DeviceDetached, 1));
    // Only the pointers are compared. The registry held the last reference, so the object must not
    // be touched any more.
    EXPECT_EQ(seen[1].device, seen[0].device);
    EXPECT_EQ(zxapiDeviceMap[0], nullptr);  // the sanitizer builds see it freed exactly once
}

TEST_F(DeviceApiRegistry, DriverNotificationsAreFiltered)
{
    const std::string id = plug();
    init();
    ASSERT_EQ(seen.size(), 1u);
    USBDevice* device = seen[0].device;
    // Ignored codes first; the 3 after them marks that all were delivered.
    for (const char* code : {"0", "1", "2", "4", "33", "35", "36", "1000", "3"})
        sim.must({"notify", id, code});
    ASSERT_TRUE(waitFor(ZXAPI_DriverNotification3, 1));
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].device, device);
    sim.must({"notify", id, "34"});
    ASSERT_TRUE(waitFor(ZXAPI_DriverNotification34, 1));
    EXPECT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[2].device, device);
}

// The message record as the IOKit stand-in hands it on: 64 bytes, the unused rest zero.
TEST_F(DeviceApiRegistry, InterestFilterTable)
{
    plug();
    init();
    ASSERT_EQ(seen.size(), 1u);
    USBDevice* device = seen[0].device;
    // The event is the number of the ZXAPI_CBEvent value, which is not the code: code 3 gives 3,
    // but code 34 gives 4. Each row that expects nothing departs from an accepted one in a single
    // field, so type, first word and code are each shown to matter.
    struct Case {
        natural_t type;
        uint32_t first, code;
        int event;  // 0: nothing
    } cases[] = {
        {0xE0000130, 36, 3, 3},  {0xE0000130, 36, 34, 4}, {0xE0000130, 36, 0, 0},  {0xE0000130, 36, 2, 0},
        {0xE0000130, 36, 4, 0},  {0xE0000130, 36, 33, 0}, {0xE0000130, 36, 35, 0}, {0xE0000130, 36, 0xFFFFFFFF, 0},
        {0xE0000130, 35, 3, 0},  {0xE0000130, 0, 34, 0},  {0xE0000131, 36, 3, 0},  {0, 36, 3, 0},
        {0xE0000010, 36, 34, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.type << " " << c.first << " " << c.code);
        seen.clear();
        uint32_t record[16] = {c.first, c.code};
        // Called directly, without the simulator, so any event is in the log as soon as the call
        // returns and the run loop is not needed.
        USBDevice::ServiceInterestCallback(device, device->getDeviceInstance(), c.type, record);
        if (c.event == 0) {
            EXPECT_TRUE(seen.empty());
        } else {
            ASSERT_EQ(seen.size(), 1u);
            EXPECT_EQ(seen[0].event, c.event);
            EXPECT_EQ(seen[0].device, device);
        }
    }
    seen.clear();
    uint32_t good[16] = {36, 3};
    // A missing record or a missing device is ignored, even when everything else would be
    // accepted.
    USBDevice::ServiceInterestCallback(device, 0, 0xE0000130, nullptr);
    USBDevice::ServiceInterestCallback(nullptr, 0, 0xE0000130, good);
    EXPECT_TRUE(seen.empty());
}

TEST_F(DeviceApiRegistry, TermClosesAndReleasesWithoutDepartures)
{
    holdDevices = true;
    plug();
    plug();
    init();
    ASSERT_EQ(seen.size(), 2u);
    for (USBDevice* d : held)
        ASSERT_TRUE(d->open(true));
    mach_port_t master = 0;
    ASSERT_EQ(IOMasterPort(MACH_PORT_NULL, &master), kIOReturnSuccess);
    // The count so far is the baseline. Ending the registry must add exactly one, and the second
    // zxapiTerm below none.
    const unsigned deallocated = kv30test::portDeallocations(master);
    zxapiTerm();
    // Keeps TearDown from ending the registry once more. The held references are still released
    // there.
    started = false;
    EXPECT_EQ(kv30test::portDeallocations(master), deallocated + 1);
    // The log still has just the two arrivals: ending the registry closes the devices but reports
    // no departure.
    EXPECT_EQ(seen.size(), 2u);
    for (USBDevice* d : held) {
        EXPECT_FALSE(d->isOpen());
        EXPECT_EQ(d->mRefCount.load(), 1) << "only the client's reference is left";
    }
    EXPECT_TRUE(std::all_of(std::begin(zxapiDeviceMap), std::end(zxapiDeviceMap),
                            [](USBDevice* d) { return d == nullptr; }));

    // Ended for good: a later start does nothing.
    GUID name = "ZRKernelDeviceMeriloKV30";
    zxapiInit(callback, this, name);
    EXPECT_EQ(seen.size(), 2u);
    EXPECT_EQ(zxapiDeviceMap[0], nullptr);
    zxapiTerm();  // a second end releases nothing twice
    EXPECT_EQ(kv30test::portDeallocations(master), deallocated + 1) << "the master port was given up again";
}

// Arrivals wait before they are reported; departures do not.
TEST_F(DeviceApiRegistry, DepartureCallbackDoesNotWait)
{
    init();
    // An iterator for a class that does not exist is empty, so the two callbacks have no device to
    // handle and the times show only whether they wait.
    io_iterator_t nothing = 0;
    ASSERT_EQ(IOServiceGetMatchingServices(kIOMasterPortDefault, IOServiceMatching("NoSuchClass"), &nothing),
              kIOReturnSuccess);
    const double before = CFAbsoluteTimeGetCurrent();
    ServiceTerminateCallback(nullptr, nothing);
    EXPECT_LT(CFAbsoluteTimeGetCurrent() - before, kSettle / 2);
    ServicePublishCallback(nullptr, nothing);
    EXPECT_GE(CFAbsoluteTimeGetCurrent() - before, kSettle);
    IOObjectRelease(nothing);
}

TEST_F(DeviceApiRegistry, SecondInitDoesNothing)
{
    plug();
    init();
    ASSERT_EQ(seen.size(), 1u);
    USBDevice* device = zxapiDeviceMap[0];
    const double before = CFAbsoluteTimeGetCurrent();
    GUID name = "ZRKernelDeviceMeriloKV30";
    zxapiInit(callback, this, name);
    // A second start returns before the settling time has passed, so it skipped the wait as well
    // as the report.
    EXPECT_LT(CFAbsoluteTimeGetCurrent() - before, kSettle);
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_EQ(zxapiDeviceMap[0], device);
}

TEST_F(DeviceApiRegistry, SubclassNameFindsTheSameServices)
{
    plug();
    init("ZRKernelDeviceMeriloKV30Tiger");
    EXPECT_EQ(seen.size(), 1u);
}

TEST_F(DeviceApiRegistry, NullCallbackStillKeepsTheTable)
{
    const std::string id = plug();
    GUID name = "ZRKernelDeviceMeriloKV30";
    // Called without the init helper, which would pass a callback. The started flag is therefore
    // set by hand, so that TearDown ends the registry. With no events to count, the table itself
    // shows the departure.
    zxapiInit(nullptr, nullptr, name);
    started = true;
    ASSERT_NE(zxapiDeviceMap[0], nullptr);
    sim.must({"unplug", id});
    EXPECT_TRUE(runLoopUntil([] { return zxapiDeviceMap[0] == nullptr; }));
}

// A full table: the 129th publication is neither kept nor reported.
TEST_F(DeviceApiRegistry, DeviceBeyondTheTableIsDropped)
{
    plug();
    init();
    ASSERT_EQ(seen.size(), 1u);
    // The same service is published again and again, and each publication takes a slot of its own.
    // One real device fills slot 0 and the loop the other 127, without plugging 128 devices.
    const io_service_t service = zxapiDeviceMap[0]->getDeviceInstance();
    for (unsigned i = 1; i < kZxapiMaxDevices; ++i)
        ServicePublished(service);
    ASSERT_EQ(seen.size(), kZxapiMaxDevices);
    EXPECT_EQ(seen.back().slot, static_cast<int>(kZxapiMaxDevices - 1));
    ServicePublished(service);
    EXPECT_EQ(seen.size(), kZxapiMaxDevices);
    EXPECT_EQ(slotOf(nullptr), -1);
}

// The registry drops a device on its thread while another thread calls on it.
TEST_F(DeviceApiRegistry, DepartureWhileAnotherThreadCalls)
{
    holdDevices = true;
    const std::string id = plug();
    init();
    ASSERT_EQ(held.size(), 1u);
    USBDevice* device = held[0];
    // The worker releases this reference at its end. If it stayed in held, TearDown would release
    // it a second time.
    held.clear();  // the worker's reference now
    ASSERT_TRUE(device->open(true));
    std::atomic<int> calls{0};
    std::atomic<bool> stop{false};
    auto worker = std::async(std::launch::async, [&] {
        while (!stop.load()) {
            ZxVersion v;
            (void)device->getFirmwareVersion(v, false);  // fails once the device is gone, which is the point
            calls.fetch_add(1);
        }
        device->release();  // the last reference, away from the run loop's thread
    });
    // Waits until the worker is well into its calls, so that the device departs while it is in
    // use.
    ASSERT_TRUE(runLoopUntil([&] { return calls.load() > 10; }));
    sim.must({"unplug", id});
    EXPECT_TRUE(waitFor(ZXAPI_DeviceDetached, 1));
    // Lets the worker go on calling the departed device for a while, so that both a busy and a
    // closed device are exercised before it stops.
    const int atDeparture = calls.load();
    runLoopUntil([&] { return calls.load() > atDeparture + 10; });
    stop.store(true);
    ASSERT_EQ(worker.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(zxapiDeviceMap[0], nullptr);
}
