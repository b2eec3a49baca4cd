/*
 * Exercises the plug-in route to a USB device: a service found by matching becomes a plug-in, the
 * plug-in is queried for a device interface, and control requests go through that interface. The
 * fixture gives each test a freshly started simulated kernel with one device plugged in. One test
 * follows a vendor request to the device, then through refusals and an unplug. The other checks
 * which combinations of service and UUIDs are turned down, and that output pointers come back
 * null.
 */
#include <IOKit/IOCFPlugIn.h>
#include <IOKit/usb/IOUSBLib.h>
#include <gtest/gtest.h>

#include "IOKitFixture.h"

using namespace iokittest;

namespace {

class IOKitPlugIn : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sim.start());
    device = sim.plug({"--revision", "B", "--firmware", "1.02"});
    ASSERT_NE(device, 0u);
  }

  // Returns an interface the caller must Release, or null unless exactly one device matches and
  // each later step succeeds. The plug-in can be destroyed before returning because QueryInterface
  // gave the device interface a reference of its own.
  IOUSBDeviceInterface245** deviceInterface() {
    std::vector<io_service_t> found = matchingNow(usbMatching(kVendor, kKV30));
    if (found.size() != 1) return nullptr;
    IOCFPlugInInterface** plugIn = nullptr;
    SInt32 score = 0;
    IOReturn r = IOCreatePlugInInterfaceForService(found[0], kIOUSBDeviceUserClientTypeID,
                                                   kIOCFPlugInInterfaceID, &plugIn, &score);
    IOObjectRelease(found[0]);
    if (r != kIOReturnSuccess || !plugIn) return nullptr;
    IOUSBDeviceInterface245** usb = nullptr;
    HRESULT h = (*plugIn)->QueryInterface(plugIn, CFUUIDGetUUIDBytes(kIOUSBDeviceInterfaceID245),
                                          reinterpret_cast<LPVOID*>(&usb));
    IODestroyPlugInInterface(plugIn);
    return h == S_OK ? usb : nullptr;
  }

  // SetUp calls start() itself, so a daemon that fails to start stops the test with an assertion.
  SimKernel sim{SimKernel::Start::Later};
  unsigned device = 0;
};

TEST_F(IOKitPlugIn, VendorRequestReachesTheDevice) {
  IOUSBDeviceInterface245** usb = deviceInterface();
  ASSERT_NE(usb, nullptr);
  UInt8 version[8] = {};
  // 0xC0 means device to host, vendor type, device recipient. Three bytes are asked for into a
  // buffer of eight, which leaves zeroed bytes behind the answer to reveal an overrun.
  IOUSBDevRequest request{0xC0, 0x56, 0, 0, 3, version, 0};
  ASSERT_EQ((*usb)->DeviceRequest(usb, &request), kIOReturnSuccess);
  EXPECT_EQ(request.wLenDone, 3u);
  EXPECT_EQ(version[0], 'B');
  EXPECT_EQ(version[1], 1);
  EXPECT_EQ(version[2], 2);
  EXPECT_EQ(version[3], 0) << "nothing beyond the data stage is written";

  IOUSBDevRequest refused{0xC0, 0x99, 0, 0, 3, version, 0};
  EXPECT_NE((*usb)->DeviceRequest(usb, &refused), kIOReturnSuccess);
  // A length of three with no buffer must be refused as a bad argument.
  IOUSBDevRequest noData{0xC0, 0x56, 0, 0, 3, nullptr, 0};
  EXPECT_EQ((*usb)->DeviceRequest(usb, &noData), kIOReturnBadArgument);

  ASSERT_TRUE(sim.unplug(device));
  // The interface outlives the device: calls report that it is gone, and the reference still has
  // to be released.
  EXPECT_EQ((*usb)->DeviceRequest(usb, &request), kIOReturnNoDevice);
  (*usb)->Release(usb);
}

TEST_F(IOKitPlugIn, OnlyTheUSBDevicePlugInAndItsInterfacesExist) {
  std::vector<io_service_t> usbService = matchingNow(usbMatching(kVendor, kKV30));
  std::vector<io_service_t> driverService = matchingNow(IOServiceMatching(kDriverClass));
  ASSERT_EQ(usbService.size(), 1u);
  ASSERT_EQ(driverService.size(), 1u);
  CFUUIDRef other = CFUUIDGetConstantUUIDWithBytes(nullptr, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
  struct Case {
    const char* what;
    io_service_t service;
    CFUUIDRef type;
    CFUUIDRef interface;
    IOReturn expected;
  } cases[] = {
      {"a service that is not a USB device", driverService[0], kIOUSBDeviceUserClientTypeID, kIOCFPlugInInterfaceID,
       kIOReturnUnsupported},
      {"another plug-in type", usbService[0], other, kIOCFPlugInInterfaceID, kIOReturnUnsupported},
      {"another interface type", usbService[0], kIOUSBDeviceUserClientTypeID, other, kIOReturnUnsupported},
      {"an unknown service", 0x7777, kIOUSBDeviceUserClientTypeID, kIOCFPlugInInterfaceID, kIOReturnBadArgument},
  };
  for (const Case& c : cases) {
    // A non-null start value makes the null check below prove that the failed call cleared the
    // pointer.
    IOCFPlugInInterface** plugIn = reinterpret_cast<IOCFPlugInInterface**>(1);
    SInt32 score = 0;
    EXPECT_EQ(IOCreatePlugInInterfaceForService(c.service, c.type, c.interface, &plugIn, &score), c.expected)
        << c.what;
    EXPECT_EQ(plugIn, nullptr) << c.what;
  }

  IOCFPlugInInterface** plugIn = nullptr;
  SInt32 score = 0;
  ASSERT_EQ(IOCreatePlugInInterfaceForService(usbService[0], kIOUSBDeviceUserClientTypeID, kIOCFPlugInInterfaceID,
                                              &plugIn, &score),
            kIOReturnSuccess);
  LPVOID none = reinterpret_cast<LPVOID>(1);
  EXPECT_EQ((*plugIn)->QueryInterface(plugIn, CFUUIDGetUUIDBytes(other), &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(IODestroyPlugInInterface(plugIn), kIOReturnSuccess);
  releaseAll(usbService);
  releaseAll(driverService);
}

}  // namespace
