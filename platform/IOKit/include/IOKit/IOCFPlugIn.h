/* IOKit stand-in: plug-in interfaces for services. Only the user-client
 * plug-in of "IOUSBDevice" services exists; there is no plug-in loading,
 * and the plug-in interface offers only the IUnknown operations. */
#ifndef IOKIT_IOCFPLUGIN_H
#define IOKIT_IOCFPLUGIN_H

#include <CoreFoundation/CoreFoundation.h>
#include <IOKit/IOKitLib.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The COM vocabulary of plug-in interfaces. */
typedef SInt32 HRESULT;
typedef UInt32 ULONG;
typedef void* LPVOID;
typedef CFUUIDBytes REFIID;

#define S_OK          ((HRESULT)0)
#define E_NOINTERFACE ((HRESULT)0x80000004)

#define IUNKNOWN_C_GUTS \
  void* _reserved; \
  HRESULT (*QueryInterface)(void* thisPointer, REFIID iid, LPVOID* ppv); \
  ULONG (*AddRef)(void* thisPointer); \
  ULONG (*Release)(void* thisPointer)

typedef struct IOCFPlugInInterfaceStruct {
  IUNKNOWN_C_GUTS;
} IOCFPlugInInterface;

#define kIOCFPlugInInterfaceID \
  CFUUIDGetConstantUUIDWithBytes(NULL, 0x6B, 0x56, 0x33, 0x30, 0x50, 0x4C, 0x55, 0x47, \
                                 0x8A, 0x01, 0x4E, 0x2D, 0x9C, 0x11, 0x30, 0x01)

kern_return_t IOCreatePlugInInterfaceForService(io_service_t service, CFUUIDRef pluginType,
                                                CFUUIDRef interfaceType,
                                                IOCFPlugInInterface*** theInterface,
                                                SInt32* theScore);
kern_return_t IODestroyPlugInInterface(IOCFPlugInInterface** interface);

#ifdef __cplusplus
}
#endif

#endif
