// What the two kernel programs (kv30-simd, kv30d) share around their server:
// the refusal of a bad argument, and serving until they are told to stop.
#pragma once

#include <string>

#include "kernel/Server.h"

namespace kv30::kernel {

// One line on stderr naming what was wrong, as for any other refused
// argument; returns the usage status, 2.
int refuseArgument(const char* program, const std::string& what);

// Serves until the stop command, SIGTERM, SIGINT or SIGHUP.
void runUntilSignalled(Server& server);

}  // namespace kv30::kernel
