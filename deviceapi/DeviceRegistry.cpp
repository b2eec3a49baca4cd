/*
 * Keeps a table of USBDevice objects in step with the services that IOKit publishes and
 * terminates. zxapiInit stores the client callback, registers two matching notifications on the
 * current run loop and makes a first scan; from then on the iterators' callbacks add and remove
 * table entries. The table owns one reference to each device it holds, and the interest
 * notification of a device leads back to the same client callback. The state is global and has no
 * lock. zxapiTerm undoes the registration and empties the table.
 */
#include "deviceapi/DeviceRegistry.h"

#include <kv30/DriverRecords.h>

#include <CoreFoundation/CoreFoundation.h>
#include <mach/mach.h>

#include <cstring>
#include <unistd.h>

USBDevice* zxapiDeviceMap[kZxapiMaxDevices];

namespace {

ZXAPI_Callback _zxapiCallbackFunction;
void* zxapiCallbackContext;
mach_port_t _zxapiMasterDevicePort;
CFMutableDictionaryRef mMatchingDict;
CFRunLoopRef _zxapiRunLoop;
IONotificationPortRef _zxapiNotifyPort;
CFRunLoopSourceRef _zxapiRunLoopSource;
io_iterator_t _zxapiServicePublishIterator;
io_iterator_t mServiceTerminateIterator;
bool mIteratorsNeedEmptying;
// The master port stays recorded after zxapiTerm (so zxapiInit never starts
// the registry again), but it is given up only once.
bool _zxapiMasterPortDeallocated;

// A null client callback is allowed: the table is still maintained, only the events are dropped.
void report(USBDevice* device, ZXAPI_CBEvent event)
{
    if (_zxapiCallbackFunction)
        _zxapiCallbackFunction(zxapiCallbackContext, device, event);
}

// Arrivals are given time to settle before their handles are opened.
constexpr useconds_t kPublishSettleMicroseconds = 100000;

constexpr uint32_t kNotificationCodeMax = 34;

}  // namespace

void zxapiInit(ZXAPI_Callback callback, void* context, const GUID& className)
{
    // A recorded master port means the registry has been started, so a second call changes
    // nothing, not even the callback.
    if (_zxapiMasterDevicePort != 0)
        return;
    std::memset(zxapiDeviceMap, 0, sizeof zxapiDeviceMap);
    _zxapiCallbackFunction = callback;
    zxapiCallbackContext = context;

    _zxapiRunLoop = CFRunLoopGetCurrent();
    _zxapiMasterDevicePort = 0;
    _zxapiNotifyPort = nullptr;
    _zxapiRunLoopSource = nullptr;
    _zxapiServicePublishIterator = 0;
    mServiceTerminateIterator = 0;
    mIteratorsNeedEmptying = false;

    // The class name is read only within its 256 characters.
    char name[sizeof(GUID)];
    // The full 256 bytes are copied and the last one is forced to NUL, so a name without a
    // terminator loses its last character instead of running on into other memory.
    std::memcpy(name, className, sizeof name);
    name[sizeof name - 1] = '\0';
    if (mMatchingDict)
        CFRelease(mMatchingDict);
    mMatchingDict = IOServiceMatching(name);

    // On failure the port goes back to 0, which lets a later zxapiInit try again; the dictionary
    // made here is then released by that call.
    if (IOMasterPort(MACH_PORT_NULL, &_zxapiMasterDevicePort) != KERN_SUCCESS) {
        _zxapiMasterDevicePort = 0;
        return;
    }

    if (_zxapiRunLoop) {
        _zxapiNotifyPort = IONotificationPortCreate(_zxapiMasterDevicePort);
        if (!_zxapiNotifyPort)
            return;
        // Held in our own right, so that zxapiTerm's release is balanced.
        _zxapiRunLoopSource = IONotificationPortGetRunLoopSource(_zxapiNotifyPort);
        if (!_zxapiRunLoopSource)
            return;
        CFRetain(_zxapiRunLoopSource);
        CFRunLoopAddSource(_zxapiRunLoop, _zxapiRunLoopSource, kCFRunLoopDefaultMode);

        // IOServiceAddMatchingNotification consumes one reference to the dictionary. The extra
        // retain before each registration keeps our own reference alive for the next use and for
        // zxapiTerm.
        CFRetain(mMatchingDict);
        if (IOServiceAddMatchingNotification(_zxapiNotifyPort, kIOPublishNotification, mMatchingDict,
                                             ServicePublishCallback, nullptr,
                                             &_zxapiServicePublishIterator) != KERN_SUCCESS)
            return;
        CFRetain(mMatchingDict);
        if (IOServiceAddMatchingNotification(_zxapiNotifyPort, kIOTerminatedNotification, mMatchingDict,
                                             ServiceTerminateCallback, nullptr,
                                             &mServiceTerminateIterator) != KERN_SUCCESS)
            return;
        mIteratorsNeedEmptying = true;
    }
    _zxapiScanServices();
}

void _zxapiScanServices()
{
    if (_zxapiMasterDevicePort == 0)
        return;
    // A matching notification is armed only once its iterator has been run to the end. The first
    // scan therefore drains both by hand, which also reports the services that were already
    // present. Clearing the flag first makes this happen once; other scans use a one-off iterator,
    // released here.
    if (mIteratorsNeedEmptying) {
        mIteratorsNeedEmptying = false;
        ServicePublishCallback(nullptr, _zxapiServicePublishIterator);
        ServiceTerminateCallback(nullptr, mServiceTerminateIterator);
        return;
    }
    io_iterator_t iterator = 0;
    CFRetain(mMatchingDict);
    if (IOServiceGetMatchingServices(_zxapiMasterDevicePort, mMatchingDict, &iterator) == KERN_SUCCESS) {
        ServicePublishCallback(nullptr, iterator);
        IOObjectRelease(iterator);
    }
}

void ServicePublishCallback(void*, io_iterator_t iterator)
{
    // The wait is made once per batch, not per service, and it blocks the calling thread, which is
    // the run loop's thread for later arrivals.
    usleep(kPublishSettleMicroseconds);
    while (io_service_t service = IOIteratorNext(iterator)) {
        ServicePublished(service);
        IOObjectRelease(service);
    }
}

// A new USBDevice has a reference count of 0. The retain after the slot is taken becomes the
// table's reference; with no free slot the count is still 0, so the object is deleted directly.
// The device is reported unopened.
void ServicePublished(io_service_t service)
{
    USBDevice* device = new USBDevice(service);
    for (USBDevice*& slot : zxapiDeviceMap) {
        if (slot != nullptr)
            continue;
        slot = device;
        device->retain();
        // The notification carries a plain pointer and adds no reference. It stays valid because
        // the device's destructor releases mInterestNotification.
        IOServiceAddInterestNotification(_zxapiNotifyPort, service, kIOGeneralInterest,
                                         USBDevice::ServiceInterestCallback, device,
                                         &device->mInterestNotification);
        report(device, ZXAPI_DeviceAttached);
        return;
    }
    // A full table: the device could never be reported gone, so it is not kept.
    delete device;
}

void ServiceTerminateCallback(void*, io_iterator_t iterator)
{
    // Running until IOIteratorNext returns 0 also rearms the notification for the next departure.
    while (io_service_t service = IOIteratorNext(iterator)) {
        ServiceTerminated(service);
        IOObjectRelease(service);
    }
}

void ServiceTerminated(io_service_t service)
{
    for (USBDevice*& slot : zxapiDeviceMap) {
        // The comparison works because the device holds its own reference to the service, so the
        // port name stays valid and the same object arrives under the same name.
        if (slot == nullptr || slot->getDeviceInstance() != service)
            continue;
        USBDevice* device = slot;
        // The client is told while the device is still in the table and its handle not yet closed.
        // The table's reference goes right afterwards, so a client that wants to keep the pointer
        // must retain it inside the callback.
        report(device, ZXAPI_DeviceDetached);
        device->close();
        device->release();
        slot = nullptr;
        return;
    }
}

void USBDevice::ServiceInterestCallback(void* refCon, io_service_t, natural_t messageType, void* messageArgument)
{
    if (refCon == nullptr)
        return;
    static_cast<USBDevice*>(refCon)->onServiceInterestCallback(messageType, messageArgument);
}

void USBDevice::onServiceInterestCallback(natural_t messageType, void* messageArgument)
{
    if (messageArgument == nullptr || messageType != kZXInterestMessageType)
        return;
    uint32_t words[2];
    std::memcpy(words, messageArgument, sizeof words);
    // The argument is read as two words, a tag and a code. Code 34 becomes
    // ZXAPI_DriverNotification34, while code 7 passes the range check and still reports nothing.
    if (words[0] != kZXInterestRecordTag || words[1] > kNotificationCodeMax)
        return;
    if (words[1] == 3)
        report(this, ZXAPI_DriverNotification3);
    else if (words[1] == 34)
        report(this, ZXAPI_DriverNotification34);
}

void zxapiTerm()
{
    // The source leaves the run loop before anything is released, so no callback can run against
    // half-released state.
    if (_zxapiRunLoop && _zxapiRunLoopSource)
        CFRunLoopRemoveSource(_zxapiRunLoop, _zxapiRunLoopSource, kCFRunLoopDefaultMode);
    if (_zxapiRunLoopSource)
        CFRelease(_zxapiRunLoopSource);
    if (_zxapiServicePublishIterator)
        IOObjectRelease(_zxapiServicePublishIterator);
    if (mServiceTerminateIterator)
        IOObjectRelease(mServiceTerminateIterator);
    if (_zxapiMasterDevicePort && !_zxapiMasterPortDeallocated) {
        mach_port_deallocate(mach_task_self(), _zxapiMasterDevicePort);
        _zxapiMasterPortDeallocated = true;
    }
    if (mMatchingDict)
        CFRelease(mMatchingDict);
    // Devices dropped here are closed without a ZXAPI_DeviceDetached event. One that the client
    // has retained lives on, closed, until its last release.
    for (USBDevice*& slot : zxapiDeviceMap) {
        if (slot == nullptr)
            continue;
        slot->close();
        slot->release();
        slot = nullptr;
    }
    // Nothing is delivered once the source is off the run loop; the port itself goes too.
    if (_zxapiNotifyPort)
        IONotificationPortDestroy(_zxapiNotifyPort);

    // What was released is forgotten, so a second zxapiTerm releases nothing twice.
    _zxapiRunLoopSource = nullptr;
    _zxapiServicePublishIterator = 0;
    mServiceTerminateIterator = 0;
    mMatchingDict = nullptr;
    _zxapiNotifyPort = nullptr;
    _zxapiRunLoop = nullptr;
}
