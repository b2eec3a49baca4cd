/*
 * Keeps one table of commands from which both the parser and the help texts are drawn. The table
 * is built on first use and not changed afterwards, so pointers into it, such as the one a parsed
 * command carries, stay good for the rest of the run. Parsing looks up the first word, sorts the
 * others into options and arguments by that command's entry, and then checks how many arguments
 * there are. What the arguments mean is left to whoever runs the command.
 */
#include "sim/daemon/Commands.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "sim/daemon/Faults.h"

namespace kv30sim {

namespace {

std::string faultHelp() {
  return std::string(
             "Sets or clears faults of device ID. Faults stay until cleared; clear\n"
             "without KIND clears them all. Kinds:\n") +
         kFaultKindsHelp;
}

std::vector<CommandSpec> makeSpecs() {
  // The table holds bare pointers, so this joined text must live as long as the table; an ordinary
  // local string would leave the entry's help dangling.
  static const std::string fault = faultHelp();
  // The two numbers after each help text bound the arguments, not counting options and their
  // values. For fault they are 2 (clear ID) and 6 (set ID KIND and three more).
  return {
      {"start", "[--socket PATH] [--driver-version V] [--return-delay MS|never] [--trace]",
       "Starts kv30-simd in the background and waits until it answers.\n", 0, 0,
       {"--driver-version", "--return-delay"}, {"--trace"}, false},
      {"stop", "", "Stops the daemon; every device goes away.\n", 0, 0, {}, {}, true},
      {"plug", "[--model NAME | --product ID] [--revision R] [--firmware V] [--serial S]",
       "Plugs in a device (default: a KV-30, 0x0208, revision A, firmware 1.00)\n"
       "and prints its device id. Models: KV-41 KV-42 KV-61 KV-52 KV-51 KV-63 KV-62 KV-30.\n",
       0, 0, {"--model", "--product", "--revision", "--firmware", "--serial"}, {}, true},
      {"unplug", "ID", "Unplugs device ID.\n", 1, 1, {}, {}, true},
      {"list", "[--json]", "Lists the devices: id, model, product, revision, firmware, serial,\nstate, busy, faults.\n",
       0, 0, {}, {"--json"}, true},
      {"fault", "set ID KIND [ARGS] | clear ID [KIND]", fault.c_str(), 2, 6, {}, {}, true},
      {"busy", "ID on|off", "Marks device ID as used by other software: the driver then refuses\nto prepare an update.\n",
       2, 2, {}, {}, true},
      {"notify", "ID CODE", "Sends the driver's general-interest message with notification CODE\nfor device ID.\n", 2,
       2, {}, {}, true},
      {"dump", "ID FILE", "Writes the active firmware image of device ID (6144 bytes) to FILE.\n", 2, 2, {}, {}, true},
      {"trace", "[show|on|off|clear]",
       "Shows the calls the daemon served since tracing was turned on (show, the\ndefault), or turns "
       "tracing on or off, or clears it.\n",
       0, 1, {}, {}, true},
      {"config", "[--driver-version V] [--return-delay MS|never]",
       "Shows or changes the simulated driver: its version (a major version of 1\nmakes it read USB requests "
       "in the header-first layout) and how long a\ndevice takes to come back after re-enumeration.\n",
       0, 0, {"--driver-version", "--return-delay"}, {}, true},
      {"mkimage", "--header HEADER -o FILE",
       "Writes a firmware resource: the 8-byte header (e.g. 1014000A) and a\n6144-byte image in the simulator's "
       "format that reports that version.\n",
       0, 0, {"--header", "-o"}, {}, false},
  };
}

}  // namespace

const std::vector<CommandSpec>& commandSpecs() {
  static const std::vector<CommandSpec> specs = makeSpecs();
  return specs;
}

// The match is exact, case included; null means there is no such command.
const CommandSpec* findCommand(const std::string& name) {
  for (const CommandSpec& s : commandSpecs())
    if (name == s.name) return &s;
  return nullptr;
}

std::optional<ParsedCommand> parseCommand(const std::vector<std::string>& words, std::string& error) {
  if (words.empty()) {
    error = "missing command";
    return std::nullopt;
  }
  ParsedCommand p;
  p.syntax = findCommand(words[0]);
  if (!p.syntax) {
    error = "unknown command: " + words[0];
    return std::nullopt;
  }
  // w is a std::string, so == compares the text; two const char* would compare addresses.
  auto in = [](const std::vector<const char*>& list, const std::string& w) {
    return std::any_of(list.begin(), list.end(), [&](const char* o) { return w == o; });
  };
  for (size_t i = 1; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (in(p.syntax->valueOptions, w)) {
      if (i + 1 >= words.size()) {
        error = "option " + w + " needs a value";
        return std::nullopt;
      }
      // The next word is the value whatever it looks like: --serial --json stores "--json" as the
      // serial. Advancing i keeps it from being read again as an argument, and a repeated option
      // keeps its last value.
      p.options[w] = words[++i];
    } else if (in(p.syntax->flagOptions, w)) {
      p.options[w] = "";
    } else if (w.size() > 1 && w[0] == '-' && !std::isdigit(static_cast<unsigned char>(w[1]))) {
      // A lone dash, or a dash before a digit, does not come here: -5 is an argument, -x an error.
      // The cast is needed because std::isdigit is undefined for negative char values.
      error = "unknown option: " + w;
      return std::nullopt;
    } else {
      p.args.push_back(w);
    }
  }
  // Checked only after the loop, since options may stand before, between or after the arguments.
  if (p.args.size() < p.syntax->minArgs || p.args.size() > p.syntax->maxArgs) {
    error = "wrong number of arguments";
    return std::nullopt;
  }
  return p;
}

std::string commandUsage(const CommandSpec& syntax) {
  std::string s = "usage: kv30-sim ";
  s += syntax.name;
  // An empty synopsis, as for stop, adds no trailing space.
  if (*syntax.synopsis) s += std::string(" ") + syntax.synopsis;
  return s + "\n" + syntax.help;
}

std::string overallUsage() {
  std::string s =
      "usage: kv30-sim [--socket PATH] COMMAND [ARGS]\n"
      "The simulated KV-30 kernel. The socket is $KV30_SIM_SOCKET, else\n"
      "$XDG_RUNTIME_DIR/kv30-sim/kernel.sock, else /tmp/kv30-sim-UID/kernel.sock.\n"
      "Exit status: 0 ok, 1 failure, 2 usage. Commands (COMMAND --help for more):\n";
  for (const CommandSpec& c : commandSpecs()) s += std::string("  ") + c.name + " " + c.synopsis + "\n";
  return s;
}

}  // namespace kv30sim
