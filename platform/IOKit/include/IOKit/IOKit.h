/* IOKit stand-in: umbrella header. */
#ifndef IOKIT_IOKIT_H
#define IOKIT_IOKIT_H

#include <IOKit/IOReturn.h>
#include <IOKit/IOKitLib.h>
#include <IOKit/IOCFPlugIn.h>
#include <IOKit/usb/IOUSBLib.h>

#endif
