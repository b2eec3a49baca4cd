#include "support/PortDeallocations.h"

#include <mach/mach_test_hooks.h>

#include <map>
#include <mutex>

namespace kv30test {

namespace {

std::mutex gLock;
std::map<mach_port_name_t, unsigned> gCounts;

}  // namespace

unsigned portDeallocations(mach_port_name_t name) {
  std::lock_guard<std::mutex> hold(gLock);
  // Looking up with find adds no entry for a name that was never given up.
  auto found = gCounts.find(name);
  return found == gCounts.end() ? 0 : found->second;
}

}  // namespace kv30test

extern "C" void mach_test_port_deallocated(mach_port_name_t name) {
  std::lock_guard<std::mutex> hold(kv30test::gLock);
  ++kv30test::gCounts[name];
}
