// The device registry: finds the driver's services, keeps one USBDevice per
// service and reports arrivals, departures and driver notifications to one
// client callback, on the run loop of the thread that called zxapiInit.
#pragma once

#include "deviceapi/USBDevice.h"

#include <IOKit/IOKitLib.h>

#include <cstdint>

enum ZXAPI_CBEvent : int32_t {
    ZXAPI_DeviceAttached = 1,
    ZXAPI_DeviceDetached = 2,
    ZXAPI_DriverNotification3 = 3,
    ZXAPI_DriverNotification34 = 4,
};

typedef void (*ZXAPI_Callback)(void* context, USBDevice* device, ZXAPI_CBEvent event);

// The kernel class name of the driver's device object, NUL-terminated.
typedef char GUID[256];

constexpr unsigned kZxapiMaxDevices = 128;

// Slots are taken lowest first and never compacted; null is free.
extern USBDevice* zxapiDeviceMap[kZxapiMaxDevices];

void zxapiInit(ZXAPI_Callback callback, void* context, const GUID& className);
void zxapiTerm();

void _zxapiScanServices();
void ServicePublishCallback(void* refCon, io_iterator_t iterator);
void ServiceTerminateCallback(void* refCon, io_iterator_t iterator);
void ServicePublished(io_service_t service);
void ServiceTerminated(io_service_t service);
