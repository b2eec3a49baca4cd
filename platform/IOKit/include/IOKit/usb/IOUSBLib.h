/* IOKit stand-in: the user-space interface of "IOUSBDevice" services. The
 * device interface carries control requests on the default pipe and nothing
 * else: no open/close, configuration, pipes or asynchronous requests. */
#ifndef IOKIT_USB_IOUSBLIB_H
#define IOKIT_USB_IOUSBLIB_H

#include <CoreFoundation/CoreFoundation.h>
#include <IOKit/IOCFPlugIn.h>
#include <IOKit/IOKitLib.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The device refused a control request. */
#define kIOUSBPipeStalled ((IOReturn)0xE000404F)

#define kIOUSBDeviceClassName "IOUSBDevice"
#define kUSBVendorID  "idVendor"
#define kUSBProductID "idProduct"

typedef struct {
  UInt8 bmRequestType;
  UInt8 bRequest;
  UInt16 wValue;
  UInt16 wIndex;
  UInt16 wLength;
  void* pData;
  UInt32 wLenDone;
} IOUSBDevRequest;

typedef struct IOUSBDeviceStruct245 {
  IUNKNOWN_C_GUTS;
  /* Synchronous; wLenDone receives the bytes moved in the data stage. */
  IOReturn (*DeviceRequest)(void* self, IOUSBDevRequest* req);
} IOUSBDeviceInterface245;

#define kIOUSBDeviceUserClientTypeID \
  CFUUIDGetConstantUUIDWithBytes(NULL, 0x6B, 0x56, 0x33, 0x30, 0x55, 0x53, 0x42, 0x44, \
                                 0x8A, 0x01, 0x4E, 0x2D, 0x9C, 0x11, 0x30, 0x02)
#define kIOUSBDeviceInterfaceID245 \
  CFUUIDGetConstantUUIDWithBytes(NULL, 0x6B, 0x56, 0x33, 0x30, 0x55, 0x53, 0x42, 0x49, \
                                 0x8A, 0x01, 0x4E, 0x2D, 0x9C, 0x11, 0x02, 0x45)

#ifdef __cplusplus
}
#endif

#endif
