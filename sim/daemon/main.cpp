// kv30-simd: the simulated kernel with the KV-30 driver, serving on a Unix
// socket until told to stop.
#include <csignal>
#include <cstdio>
#include <random>
#include <string>

#include <unistd.h>

#include <kv30/SocketPath.h>

#include "kernel/Daemon.h"
#include "sim/device/Simulator.h"

namespace {

constexpr char kUsage[] =
    "usage: kv30-simd [--socket PATH] [--driver-version V] [--return-delay MS|never] [--trace]\n"
    "       kv30-simd --help | --version\n"
    "Serves the simulated KV-30 kernel until SIGTERM, SIGINT or SIGHUP; kv30-sim start\n"
    "runs it in the background. The socket is $KV30_SIM_SOCKET, else\n"
    "$XDG_RUNTIME_DIR/kv30-sim/kernel.sock, else /tmp/kv30-sim-UID/kernel.sock.\n"
    "Exit status: 0 stopped by a signal, 1 the socket cannot be served, 2 a bad argument.\n";

// The result becomes main's exit status, which the usage text gives as 2 for a bad argument.
int refuse(const std::string& what) { return kv30::kernel::refuseArgument("kv30-simd", what); }

}  // namespace

int main(int argc, char** argv) {
  using namespace kv30sim;
  std::string socket = kv30::wire::socketPath();
  kv30::kernel::KernelConfig config;
  SimulatorConfig simConfig;
  bool trace = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    bool takesValue = a == "--socket" || a == "--driver-version" || a == "--return-delay";
    // Checked before the branches below step i forward, so argv[++i] stays within argc. A trailing
    // --socket ends here.
    if (takesValue && i + 1 >= argc) return refuse(a + " needs a value");
    if (a == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a == "--version") {
      std::puts("kv30-simd " KV30_VERSION);
      return 0;
    } else if (a == "--socket") {
      socket = argv[++i];
    } else if (a == "--driver-version") {
      auto v = parseDriverVersion(argv[++i]);
      // i has already moved on to the value, so argv[i] quotes the text that failed to parse.
      if (!v) return refuse("bad driver version \"" + std::string(argv[i]) + "\"");
      config.driver.version = *v;
    } else if (a == "--return-delay") {
      std::string t = argv[++i];
      auto ms = parseNumber(t);
      // Clearing the optional means the device does not come back; a delay of 0 is still a value
      // and differs from that.
      if (t == "never") simConfig.returnDelayMs.reset();
      else if (ms) simConfig.returnDelayMs = ms;
      else return refuse("bad return delay \"" + t + "\"");
    } else if (a == "--trace") {
      trace = true;
    } else {
      return refuse("unknown argument \"" + a + "\"");
    }
  }
  config.pid = static_cast<uint32_t>(::getpid());
  config.instance = std::random_device{}();

  // Writing to a socket whose peer has closed would otherwise end the process with SIGPIPE;
  // ignored, the write fails with EPIPE instead.
  std::signal(SIGPIPE, SIG_IGN);
  kv30::kernel::Server server(config);
  // Works on the server's kernel, so it is declared after the server and thus destroyed before it.
  Simulator simulator(server.kernel(), simConfig);
  // Set before listening starts, so that the trace setting already holds for the first client.
  server.kernel().trace().on = trace;
  std::string error = server.listen(socket);
  if (!error.empty()) {
    std::fprintf(stderr, "kv30-simd: %s\n", error.c_str());
    return 1;
  }
  kv30::kernel::runUntilSignalled(server);
  return 0;
}
