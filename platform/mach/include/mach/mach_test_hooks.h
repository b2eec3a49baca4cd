/* Test hooks of the mach stand-in, not of the platform: the system never
 * includes this header. They let a test see what the stand-in was asked to do. */
#pragma once

#include <mach/mach_types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* How often mach_port_deallocate has been called on the name in this process. */
unsigned mach_test_deallocations(mach_port_name_t name);

#ifdef __cplusplus
}
#endif
