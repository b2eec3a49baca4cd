/* The mach stand-in's test seam, not part of the platform: the system never
 * includes this header. A test program that defines the function below sees
 * what the stand-in is asked to do; the stand-in refers to it weakly, so a
 * program that does not define it (the product) links none and keeps nothing. */
#pragma once

#include <mach/mach_types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Called on every mach_port_deallocate, before it answers. */
void mach_test_port_deallocated(mach_port_name_t name);

#ifdef __cplusplus
}
#endif
