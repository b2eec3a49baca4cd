// kv30-sim: the control tool of the simulated kernel. It starts and stops
// the daemon, makes firmware images, and hands every other command to the
// daemon. Exit status: 0 ok, 1 failure (message on stderr), 2 usage.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <kv30/SocketPath.h>

#include "sim/device/Commands.h"
#include "sim/tool/Tool.h"

int main(int argc, char** argv) {
  using namespace kv30sim;
  std::string socket = kv30::wire::socketPath();
  std::vector<std::string> words;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--socket") {
      if (i + 1 >= argc) return usageError("--socket needs a path", nullptr);
      socket = argv[++i];
    } else {
      words.push_back(a);
    }
  }
  if (words.empty()) return usageError("missing command", nullptr);
  if (words[0] == "--help" || words[0] == "-h" || words[0] == "help") {
    std::fputs(overallUsage().c_str(), stdout);
    return 0;
  }
  if (words[0] == "--version") {
    std::puts("kv30-sim " KV30_VERSION);
    return 0;
  }
  const kv30::kernel::CommandSpec* syntax = commandTable().find(words[0]);
  if (!syntax) {
    std::fprintf(stderr, "kv30-sim: unknown command \"%s\" (kv30-sim --help lists the commands)\n", words[0].c_str());
    return 2;
  }
  for (size_t i = 1; i < words.size(); ++i) {
    if (words[i] == "--help" || words[i] == "-h") {
      std::fputs(commandUsage(commandTable(), *syntax).c_str(), stdout);
      return 0;
    }
  }
  std::string error;
  auto cmd = parseCommand(commandTable(), words, error);
  if (!cmd) return usageError(error, syntax);

  std::string name = syntax->name;
  if (name == "mkimage") return makeImageCommand(*cmd);
  if (name == "start") return startCommand(*cmd, socket);
  if (name == "stop") return stopCommand(socket);
  return daemonCommand(*cmd, words, socket);
}
