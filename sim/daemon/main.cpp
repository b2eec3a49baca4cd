// kv30-simd: the simulated kernel with the KV-30 driver, serving on a Unix
// socket until told to stop.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include <unistd.h>

#include <kv30/SocketPath.h>

#include "kernel/Server.h"
#include "sim/device/Simulator.h"

namespace {

kv30::kernel::Server* gServer = nullptr;

void onSignal(int) {
  if (gServer) gServer->requestStop();
}

int usage() {
  std::fprintf(stderr,
               "usage: kv30-simd [--socket PATH] [--driver-version V] [--return-delay MS|never] [--trace]\n"
               "Serves the simulated KV-30 kernel; kv30-sim start runs it in the background.\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kv30sim;
  std::string socket = kv30::wire::socketPath();
  kv30::kernel::KernelConfig config;
  SimulatorConfig simConfig;
  bool trace = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    bool hasValue = i + 1 < argc;
    if (a == "--socket" && hasValue) {
      socket = argv[++i];
    } else if (a == "--driver-version" && hasValue) {
      auto v = parseDriverVersion(argv[++i]);
      if (!v) return usage();
      config.driver.version = *v;
    } else if (a == "--return-delay" && hasValue) {
      std::string t = argv[++i];
      auto ms = parseNumber(t);
      if (t == "never") simConfig.returnDelayMs.reset();
      else if (ms) simConfig.returnDelayMs = ms;
      else return usage();
    } else if (a == "--trace") {
      trace = true;
    } else {
      return usage();
    }
  }
  config.pid = static_cast<uint32_t>(::getpid());
  config.instance = std::random_device{}();

  std::signal(SIGPIPE, SIG_IGN);
  kv30::kernel::Server server(config);
  Simulator simulator(server.kernel(), simConfig);
  server.kernel().trace().on = trace;
  std::string error = server.listen(socket);
  if (!error.empty()) {
    std::fprintf(stderr, "kv30-simd: %s\n", error.c_str());
    return 1;
  }
  gServer = &server;
  struct sigaction sa{};
  sa.sa_handler = onSignal;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
  server.run();
  gServer = nullptr;
  return 0;
}
