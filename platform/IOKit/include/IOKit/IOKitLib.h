/* IOKit stand-in: the user-space library of the I/O Kit as seen by a client
 * of the simulated kernel (kv30-simd). Covers the master port, service
 * matching by class and properties, iterators, object references,
 * notification ports with publish, terminate and general-interest
 * notifications delivered on a CFRunLoop, and user-client connections with
 * the structure-in/structure-out method call. Leaves out the registry
 * walking and property functions, asynchronous calls, memory mapping and
 * every other kind of notification. */
#ifndef IOKIT_IOKITLIB_H
#define IOKIT_IOKITLIB_H

#include <stddef.h>
#include <stdint.h>

#include <CoreFoundation/CoreFoundation.h>
#include <mach/mach.h>

#include <IOKit/IOReturn.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The platform declares this beside the task port type. */
typedef task_t task_port_t;

typedef mach_port_t io_object_t;
typedef io_object_t io_service_t;
typedef io_object_t io_iterator_t;
typedef io_object_t io_connect_t;
typedef char io_name_t[128];
typedef size_t IOByteCount;
typedef uint32_t IOItemCount;

typedef struct IONotificationPort* IONotificationPortRef;

/* Runs on the run loop of the port's source whenever the iterator has new
 * entries; it must drain the iterator to be called again. */
typedef void (*IOServiceMatchingCallback)(void* refcon, io_iterator_t iterator);
typedef void (*IOServiceInterestCallback)(void* refcon, io_service_t service,
                                          natural_t messageType, void* messageArgument);

#define kIOMasterPortDefault ((mach_port_t)0)

#define kIOPublishNotification    "IOServicePublish"
#define kIOTerminatedNotification "IOServiceTerminate"
#define kIOGeneralInterest        "IOGeneralInterest"

/* The class key that IOServiceMatching sets; other keys are properties. */
#define kIOProviderClassKey "IOProviderClass"

kern_return_t IOMasterPort(mach_port_t bootstrapPort, mach_port_t* masterPort);

CFMutableDictionaryRef IOServiceMatching(const char* name);

/* Consumes one reference to matching. */
kern_return_t IOServiceGetMatchingServices(mach_port_t masterPort, CFDictionaryRef matching,
                                           io_iterator_t* existing);

io_object_t IOIteratorNext(io_iterator_t iterator);

kern_return_t IOObjectRetain(io_object_t object);
kern_return_t IOObjectRelease(io_object_t object);

IONotificationPortRef IONotificationPortCreate(mach_port_t masterPort);
CFRunLoopSourceRef IONotificationPortGetRunLoopSource(IONotificationPortRef notify);
void IONotificationPortDestroy(IONotificationPortRef notify);

/* Consumes one reference to matching. The iterator holds the services that
 * match now; drain it to arm the notification. */
kern_return_t IOServiceAddMatchingNotification(IONotificationPortRef notifyPort,
                                               const io_name_t notificationType,
                                               CFDictionaryRef matching,
                                               IOServiceMatchingCallback callback,
                                               void* refCon, io_iterator_t* notification);

kern_return_t IOServiceAddInterestNotification(IONotificationPortRef notifyPort,
                                               io_service_t service,
                                               const io_name_t interestType,
                                               IOServiceInterestCallback callback,
                                               void* refCon, io_object_t* notification);

kern_return_t IOServiceOpen(io_service_t service, task_port_t owningTask, uint32_t type,
                            io_connect_t* connect);
kern_return_t IOServiceClose(io_connect_t connect);

/* Calls on one connection from several threads run one after another. */
kern_return_t IOConnectMethodStructureIStructureO(io_connect_t connect, uint32_t selector,
                                                  IOItemCount structureInputSize,
                                                  IOByteCount* structureOutputSize,
                                                  void* inputStructure, void* outputStructure);

#ifdef __cplusplus
}
#endif

#endif
