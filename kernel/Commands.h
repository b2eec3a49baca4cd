// The grammar of the control commands a kernel runs: the core's own (stop,
// list, trace) and whatever its device kind adds. The control tool checks a
// command against the same table before it sends it.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kv30::kernel {

struct CommandSpec {
  const char* name;
  const char* synopsis;  // after the command name
  const char* help;
  size_t minArgs;
  size_t maxArgs;
  std::vector<const char*> valueOptions;  // take one value
  std::vector<const char*> flagOptions;
  bool daemon;  // runs in the kernel
};

struct CommandTable {
  const char* program;  // the control tool, for usage lines
  std::vector<CommandSpec> specs;

  const CommandSpec* find(const std::string& name) const;
};

// stop, list [--json] and trace [show|on|off|clear], in that order.
std::vector<CommandSpec> coreCommandSpecs();
// Those three as kv30-sim sends them: the table of a kind that adds none.
const CommandTable& coreCommandTable();

struct ParsedCommand {
  const CommandSpec* syntax = nullptr;
  std::vector<std::string> args;
  std::map<std::string, std::string> options;  // flags map to ""
  bool has(const std::string& o) const { return options.count(o) != 0; }
};

// words[0] is the command name. On a usage error returns nullopt with a message.
[[nodiscard]] std::optional<ParsedCommand> parseCommand(const CommandTable& table,
                                                        const std::vector<std::string>& words, std::string& error);

std::string commandUsage(const CommandTable& table, const CommandSpec& syntax);
// Every command with its synopsis, a line each.
std::string commandList(const CommandTable& table);

// A JSON string of text: quotes and backslashes escaped, other bytes outside
// printable ASCII as \u00XX.
std::string jsonText(const std::string& text);

}  // namespace kv30::kernel
