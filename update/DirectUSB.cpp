/*
 * Finds the device directly through IOKit, beside the driver handle, and sends vendor requests to
 * it. The lookup goes from a vendor and product match to a service, then a plug-in, then the
 * device interface. Each failure is logged to stderr and gives null, after which requests answer
 * kIOReturnNoDevice. The attach handler stores the interface in mUSBInterface and the detach
 * handler releases it.
 */
#include <cstdio>

#include "app/FWUpdater.h"
#include "update/SupportedDeviceIDs.h"

IOUSBDeviceInterface245** FWUpdater::getUSBDeviceInterface() {
    mach_port_t masterPort = 0;
    kern_return_t result = IOMasterPort(MACH_PORT_NULL, &masterPort);
    if (result != KERN_SUCCESS) {
        std::fprintf(stderr, "Could not get master port %X\n", static_cast<unsigned>(result));
        return nullptr;
    }
    CFMutableDictionaryRef matching = IOServiceMatching(kIOUSBDeviceClassName);
    if (matching == nullptr) {
        std::fprintf(stderr, "Could create matching dictionary\n");
        return nullptr;
    }
    SInt32 vendor = kSupportedVendorID;
    SInt32 product = kSupportedProductID;
    CFNumberRef vendorNumber = CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, &vendor);
    CFNumberRef productNumber = CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, &product);
    CFDictionarySetValue(matching, CFSTR(kUSBVendorID), vendorNumber);
    CFDictionarySetValue(matching, CFSTR(kUSBProductID), productNumber);
    // The dictionary holds its own references to both numbers, so these can go at once.
    CFRelease(vendorNumber);
    CFRelease(productNumber);

    io_iterator_t iterator = 0;
    // This call consumes the reference to the matching dictionary, on failure too, so it must not
    // be released here.
    result = IOServiceGetMatchingServices(masterPort, matching, &iterator);
    if (result != KERN_SUCCESS) {
        std::fprintf(stderr, "Could not get device iterator %X\n", static_cast<unsigned>(result));
        return nullptr;
    }
    // Only the first match is used, whatever the number of devices connected.
    io_service_t service = IOIteratorNext(iterator);
    if (service == 0) {
        std::fprintf(stderr, "Unable to find first matching USB device\n");
        IOObjectRelease(iterator);
        return nullptr;
    }

    IOCFPlugInInterface** plugIn = nullptr;
    SInt32 score = 0;
    result = IOCreatePlugInInterfaceForService(service, kIOUSBDeviceUserClientTypeID, kIOCFPlugInInterfaceID,
                                               &plugIn, &score);
    if (result != KERN_SUCCESS || plugIn == nullptr) {
        std::fprintf(stderr, "Unable to create plug in interface for USB device %X\n",
                     static_cast<unsigned>(result));
        IOObjectRelease(service);
        IOObjectRelease(iterator);
        return nullptr;
    }

    IOUSBDeviceInterface245** usb = nullptr;
    HRESULT answer = (*plugIn)->QueryInterface(plugIn, CFUUIDGetUUIDBytes(kIOUSBDeviceInterfaceID245),
                                               reinterpret_cast<LPVOID*>(&usb));
    // The plug-in only serves to obtain the device interface, which has a reference of its own and
    // outlives it.
    IODestroyPlugInInterface(plugIn);
    if (answer != S_OK || usb == nullptr) {
        std::fprintf(stderr, "Unable to create USB device with QueryInterface\n");
        IOObjectRelease(service);
        IOObjectRelease(iterator);
        return nullptr;
    }
    IOObjectRelease(service);
    IOObjectRelease(iterator);
    return usb;
}

IOReturn FWUpdater::USBVendorDeviceRequest(unsigned char direction, unsigned char request, unsigned short value,
                                           unsigned short index, char* buffer, unsigned short length) {
    IOUSBDeviceInterface245** usb = mUSBInterface;
    if (usb == nullptr) return kIOReturnNoDevice;
    IOUSBDevRequest deviceRequest;
    // Only bit 0 of direction counts: 1 gives 0x40 | 0x80 = 0xC0, a vendor read from the device,
    // and 0 gives 0x40, a vendor write to it.
    deviceRequest.bmRequestType = static_cast<UInt8>(0x40 | ((direction & 1) ? 0x80 : 0x00));
    deviceRequest.bRequest = request;
    deviceRequest.wValue = value;
    deviceRequest.wIndex = index;
    deviceRequest.wLength = length;
    deviceRequest.pData = buffer;
    return (*usb)->DeviceRequest(usb, &deviceRequest);
}
