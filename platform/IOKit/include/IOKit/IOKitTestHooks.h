/* Test hooks of the IOKit stand-in, not of the platform: the system never
 * includes this header. They let a test see the records a caller hands to
 * the stand-in exactly as they leave and come back. */
#pragma once

#include <IOKit/IOKitLib.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Called on the caller's thread after every IOConnectMethodStructureIStructureO
 * that reached a connection: the input structure as it was sent, the output
 * as it came back (outputSize bytes; none when the call failed) and the result. */
typedef void (*IOKitMethodObserver)(void* context, io_connect_t connect, uint32_t selector, const void* input,
                                    IOItemCount inputSize, const void* output, IOByteCount outputSize,
                                    kern_return_t result);

/* One observer at a time; a null observer ends the observation. */
void IOKitSetMethodObserver(IOKitMethodObserver observer, void* context);

#ifdef __cplusplus
}
#endif
