// The direct USB path, with a device interface of the test's own and with a
// machine that has no kernel to ask.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "app/FWUpdater.h"
#include "support/OutputCapture.h"
#include "support/SimKernel.h"

namespace {

IOUSBDevRequest gSeen;
int gCalls = 0;
ULONG gReleases = 0;

IOReturn recordRequest(void*, IOUSBDevRequest* request) {
    gSeen = *request;
    ++gCalls;
    return 0x1234;
}
ULONG countRelease(void*) { return ++gReleases; }

struct FakeInterface {
    IOUSBDeviceInterface245 table{};
    IOUSBDeviceInterface245* self = &table;
    FakeInterface() {
        table.DeviceRequest = recordRequest;
        table.Release = countRelease;
    }
};

TEST(DirectUSB, WithoutInterfaceNothingIsSent) {
    FWUpdater updater;
    char buffer[4] = {'a', 'b', 'c', 'd'};
    gCalls = 0;
    EXPECT_EQ(updater.USBVendorDeviceRequest(1, 0x56, 0, 0, buffer, 4), static_cast<IOReturn>(0xE00002C0));
    EXPECT_EQ(std::string(buffer, 4), "abcd");
    EXPECT_EQ(gCalls, 0);
}

TEST(DirectUSB, RequestFieldsAndDirectionBit) {
    FakeInterface fake;
    FWUpdater updater;
    updater.mUSBInterface = &fake.self;
    char buffer[8] = {0};
    struct Case {
        unsigned char direction;
        UInt8 bmRequestType;
    };
    for (const Case& c : {Case{0, 0x40}, Case{1, 0xC0}, Case{2, 0x40}, Case{3, 0xC0}, Case{0xFF, 0xC0}}) {
        gSeen = IOUSBDevRequest{};
        EXPECT_EQ(updater.USBVendorDeviceRequest(c.direction, 0x52, 0x0102, 0x0304, buffer, 8), 0x1234);
        EXPECT_EQ(gSeen.bmRequestType, c.bmRequestType) << int(c.direction);
        EXPECT_EQ(gSeen.bRequest, 0x52);
        EXPECT_EQ(gSeen.wValue, 0x0102);
        EXPECT_EQ(gSeen.wIndex, 0x0304);
        EXPECT_EQ(gSeen.wLength, 8);
        EXPECT_EQ(gSeen.pData, buffer);
    }
    // A detach gives the interface back.
    USBDevice* device = new USBDevice(0);
    device->retain();
    updater.mDevice = device;
    updater.mUpdating = true;  // leaves the machine-wide flag alone
    gReleases = 0;
    updater.onDeviceDetached(device);
    EXPECT_EQ(gReleases, 1u);
    EXPECT_EQ(updater.mUSBInterface.load(), nullptr);
}

TEST(DirectUSB, NoMatchingDeviceIsReportedOnStandardError) {
    kv30test::SimKernel noDaemon(kv30test::SimKernel::Start::Later);  // only its private socket folder
    FWUpdater updater;
    kv30test::OutputCapture stderrLines(STDERR_FILENO);
    IOUSBDeviceInterface245** usb = updater.getUSBDeviceInterface();
    std::string err = stderrLines.text();
    EXPECT_EQ(usb, nullptr);
    // The IOKit stand-in may say once that no kernel answers; the direct path's own line follows.
    std::string own = err.compare(0, 7, "IOKit: ") == 0 ? err.substr(err.find('\n') + 1) : err;
    EXPECT_EQ(own, "Unable to find first matching USB device\n");
}

}  // namespace
