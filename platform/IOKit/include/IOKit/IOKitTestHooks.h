/* The IOKit stand-in's test seam, not part of the platform: the system never
 * includes this header. A test program that defines the function below sees
 * the records a caller hands to the stand-in exactly as they leave and come
 * back; the stand-in refers to it weakly, so a program that does not define
 * it (the product) links none and pays one test of a null address. */
#pragma once

#include <IOKit/IOKitLib.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Called on the caller's thread after every IOConnectMethodStructureIStructureO
 * that reached a connection: the input structure as it was sent, the output
 * as it came back (outputSize bytes; none when the call failed) and the result. */
void IOKitObserveMethodCall(io_connect_t connect, uint32_t selector, const void* input, IOItemCount inputSize,
                            const void* output, IOByteCount outputSize, kern_return_t result);

#ifdef __cplusplus
}
#endif
