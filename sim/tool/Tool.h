// The commands that kv30-sim runs itself.
#pragma once

#include <string>
#include <vector>

#include "sim/device/Commands.h"

namespace kv30sim {

using kv30::kernel::CommandSpec;
using kv30::kernel::ParsedCommand;

// Prints the message and the usage (of the command, or overall) to stderr; returns 2.
int usageError(const std::string& message, const CommandSpec* syntax);
int makeImageCommand(const ParsedCommand& cmd);
int startCommand(const ParsedCommand& cmd, const std::string& socket);
int stopCommand(const std::string& socket);
int daemonCommand(const ParsedCommand& cmd, const std::vector<std::string>& words, const std::string& socket);

}  // namespace kv30sim
