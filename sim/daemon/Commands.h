// The control tool's commands: their grammar and help, shared by kv30-sim
// (which checks them before it sends them) and the daemon (which runs them).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kv30sim {

struct CommandSpec {
  const char* name;
  const char* synopsis;  // after the command name
  const char* help;
  size_t minArgs;
  size_t maxArgs;
  std::vector<const char*> valueOptions;  // take one value
  std::vector<const char*> flagOptions;
  bool daemon;  // runs in the daemon
};

const std::vector<CommandSpec>& commandSpecs();
const CommandSpec* findCommand(const std::string& name);

struct ParsedCommand {
  const CommandSpec* syntax = nullptr;
  std::vector<std::string> args;
  std::map<std::string, std::string> options;  // flags map to ""
  bool has(const std::string& o) const { return options.count(o) != 0; }
};

// words[0] is the command name. On a usage error returns nullopt with a message.
std::optional<ParsedCommand> parseCommand(const std::vector<std::string>& words, std::string& error);

std::string commandUsage(const CommandSpec& syntax);
std::string overallUsage();

}  // namespace kv30sim
