// The control tool's commands: the kernel core's and the simulator's, shared
// by kv30-sim (which checks them before it sends them) and the daemon (which
// runs them).
#pragma once

#include <string>

#include "kernel/Commands.h"

namespace kv30sim {

const kv30::kernel::CommandTable& commandTable();
std::string overallUsage();

}  // namespace kv30sim
