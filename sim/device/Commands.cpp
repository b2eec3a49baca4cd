/*
 * Lays out the control tool's commands as one table, built on first use and then shared by its
 * callers. Some entries come from the kernel core's specs, looked up by name; the others are
 * written here with their argument limits, options and help. The code that runs the commands reads
 * arguments by position, so the limits have to cover what it reads: fault, for instance, needs at
 * least two. The overall usage text ends with a list made from the same table.
 */
#include "sim/device/Commands.h"

#include "sim/device/Faults.h"

namespace kv30sim {

using kv30::kernel::CommandSpec;

namespace {

std::string faultHelp() {
  return std::string(
             "Sets or clears faults of device ID. Faults stay until cleared; clear\n"
             "without KIND clears them all. Kinds:\n") +
         kFaultKindsHelp;
}

// Making one side a std::string compares the characters, not the pointers. A name the core does
// not have gives an empty spec, so the names passed here must match the core's.
CommandSpec coreSpec(const char* name) {
  for (const CommandSpec& s : kv30::kernel::coreCommandSpecs())
    if (std::string(name) == s.name) return s;
  return {};
}

// Starts from the core's entry and replaces its help alone, so name, arguments and options follow
// the core.
CommandSpec listSpec() {
  CommandSpec s = coreSpec("list");
  s.help = "Lists the devices: id, model, product, revision, firmware, serial,\nstate, busy, faults.\n";
  return s;
}

std::vector<CommandSpec> makeSpecs() {
  // Static, so that the pointer from fault.c_str() below stays valid after this function returns,
  // even if the entry keeps just the pointer.
  static const std::string fault = faultHelp();
  return {
      {"start",
       "[--socket PATH] [--driver-version V] [--return-delay MS|never] [--trace]",
       "Starts kv30-simd in the background and waits until it answers.\n",
       0,
       0,
       {"--driver-version", "--return-delay"},
       {"--trace"},
       false},
      coreSpec("stop"),
      {"plug",
       "[--model NAME | --product ID] [--revision R] [--firmware V] [--serial S]",
       "Plugs in a device (default: a KV-30, 0x0208, revision A, firmware 1.00)\n"
       "and prints its device id. Models: KV-41 KV-42 KV-61 KV-52 KV-51 KV-63 KV-62 KV-30.\n",
       0,
       0,
       {"--model", "--product", "--revision", "--firmware", "--serial"},
       {},
       true},
      {"unplug", "ID", "Unplugs device ID.\n", 1, 1, {}, {}, true},
      listSpec(),
      {"fault", "set ID KIND [ARGS] | clear ID [KIND]", fault.c_str(), 2, 6, {}, {}, true},
      {"busy",
       "ID on|off",
       "Marks device ID as used by other software: the driver then refuses\nto prepare an update.\n",
       2,
       2,
       {},
       {},
       true},
      {"notify",
       "ID CODE",
       "Sends the driver's general-interest message with notification CODE\nfor device ID.\n",
       2,
       2,
       {},
       {},
       true},
      {"dump", "ID FILE", "Writes the active firmware image of device ID (6144 bytes) to FILE.\n", 2, 2, {}, {}, true},
      coreSpec("trace"),
      {"config",
       "[--driver-version V] [--return-delay MS|never]",
       "Shows or changes the simulated driver: its version (a major version of 1\nmakes it read USB requests "
       "in the header-first layout) and how long a\ndevice takes to come back after re-enumeration.\n",
       0,
       0,
       {"--driver-version", "--return-delay"},
       {},
       true},
      {"mkimage",
       "--header HEADER -o FILE",
       "Writes a firmware resource: the 8-byte header (e.g. 1014000A) and a\n6144-byte image in the simulator's "
       "format that reports that version.\n",
       0,
       0,
       {"--header", "-o"},
       {},
       false},
  };
}

}  // namespace

const kv30::kernel::CommandTable& commandTable() {
  static const kv30::kernel::CommandTable table{"kv30-sim", makeSpecs()};
  return table;
}

std::string overallUsage() {
  std::string s =
      "usage: kv30-sim [--socket PATH] COMMAND [ARGS]\n"
      "       kv30-sim --help | --version\n"
      "The simulated KV-30 kernel. The socket is $KV30_SIM_SOCKET, else\n"
      "$XDG_RUNTIME_DIR/kv30-sim/kernel.sock, else /tmp/kv30-sim-UID/kernel.sock.\n"
      "Exit status: 0 ok, 1 failure, 2 usage. Commands (COMMAND --help for more):\n";
  // Taken from the table, so a command added there appears here without a change to this text.
  return s + kv30::kernel::commandList(commandTable());
}

}  // namespace kv30sim
