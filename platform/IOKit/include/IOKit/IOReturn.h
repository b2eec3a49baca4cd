/* IOKit stand-in: the IOReturn codes. Only the codes this library or its
 * callers hand out are declared; the values are those callers test for. */
#ifndef IOKIT_IORETURN_H
#define IOKIT_IORETURN_H

#include <mach/mach.h>

/* Defines the IOKit result type and its codes as macros, each cast to that type so that
   comparisons with a returned value use matching types. Zero is success, and every other code here
   has its top bit set. */
typedef kern_return_t IOReturn;

#define kIOReturnSuccess        ((IOReturn)0)
/* As a signed 32-bit value this is -536870212, so test for failure by comparing with
   kIOReturnSuccess, not by looking for a result above zero. */
#define kIOReturnError          ((IOReturn)0xE00002BC)
#define kIOReturnNoMemory       ((IOReturn)0xE00002BD)
#define kIOReturnNoResources    ((IOReturn)0xE00002BE)
#define kIOReturnIPCError       ((IOReturn)0xE00002BF)
#define kIOReturnNoDevice       ((IOReturn)0xE00002C0)
#define kIOReturnNotPrivileged  ((IOReturn)0xE00002C1)
#define kIOReturnBadArgument    ((IOReturn)0xE00002C2)
/* The values skip from 0x2C2 to 0x2C5 here and have further gaps below, so give each code
   explicitly instead of counting on from its neighbour. */
#define kIOReturnExclusiveAccess ((IOReturn)0xE00002C5)
#define kIOReturnBadMessageID   ((IOReturn)0xE00002C6)
#define kIOReturnUnsupported    ((IOReturn)0xE00002C7)
#define kIOReturnInternalError  ((IOReturn)0xE00002C9)
#define kIOReturnIOError        ((IOReturn)0xE00002CA)
#define kIOReturnNotOpen        ((IOReturn)0xE00002CD)
#define kIOReturnBusy           ((IOReturn)0xE00002D5)
#define kIOReturnTimeout        ((IOReturn)0xE00002D6)
#define kIOReturnNotReady       ((IOReturn)0xE00002D8)
#define kIOReturnMessageTooLarge ((IOReturn)0xE00002E1)
#define kIOReturnUnderrun       ((IOReturn)0xE00002E7)
#define kIOReturnOverrun        ((IOReturn)0xE00002E8)
#define kIOReturnAborted        ((IOReturn)0xE00002EB)
#define kIOReturnNotResponding  ((IOReturn)0xE00002ED)
#define kIOReturnNotFound       ((IOReturn)0xE00002F0)

#endif
