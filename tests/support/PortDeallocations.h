// How often the process has given up a Mach port name, seen through the
// mach stand-in's test seam <mach/mach_test_hooks.h>.
#pragma once

#include <mach/mach_types.h>

namespace kv30test {

unsigned portDeallocations(mach_port_name_t name);

}  // namespace kv30test
