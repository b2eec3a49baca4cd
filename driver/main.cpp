// kv30d: the KV-30 driver for real devices, on libusb, serving the updater's
// protocol on a Unix socket until stopped. Runs as the user; the socket comes
// from the service manager when it starts kv30d on the first connection.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include <unistd.h>

#include <kv30/SocketPath.h>

#include "driver/SocketActivation.h"
#include "driver/UsbKind.h"
#include "driver/Version.h"
#include "kernel/Server.h"

namespace {

kv30::kernel::Server* gServer = nullptr;

void onSignal(int) {
  if (gServer) gServer->requestStop();
}

const char kUsage[] =
    "usage: kv30d [--socket PATH]\n"
    "Drives the KV-30 devices on this machine's USB for the firmware updater, serving\n"
    "on PATH (default: $KV30_SIM_SOCKET, else $XDG_RUNTIME_DIR/kv30-sim/kernel.sock),\n"
    "or on the socket that the service manager passes.\n";

}  // namespace

int main(int argc, char** argv) {
  std::string socket = kv30::wire::socketPath();
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--socket") {
      if (i + 1 == argc) {
        std::fprintf(stderr, "kv30d: --socket needs a path (kv30d --help)\n");
        return 2;
      }
      socket = argv[++i];
    } else if (a == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a == "--version") {
      std::printf("kv30d %s\n", kv30d::kDriverVersionText);
      return 0;
    } else {
      std::fprintf(stderr, "kv30d: unknown argument '%s' (kv30d --help)\n", a.c_str());
      return 2;
    }
  }

  kv30::kernel::KernelConfig config;
  config.driver.version = kv30d::kDriverVersion;
  config.pid = static_cast<uint32_t>(::getpid());
  config.instance = std::random_device{}();

  std::signal(SIGPIPE, SIG_IGN);
  kv30::kernel::Server server(config);
  kv30d::Activation activation = kv30d::takeActivation();
  if (!activation.problem.empty()) {
    std::fprintf(stderr, "kv30d: %s\n", activation.problem.c_str());
    return 1;
  }
  std::string error = activation.fd ? server.adopt(*activation.fd) : server.listen(socket);
  if (!error.empty()) {
    std::fprintf(stderr, "kv30d: %s\n", error.c_str());
    return 1;
  }
  {
    kv30d::UsbKind kind(server, {});
    if (!kind.start(error)) {
      std::fprintf(stderr, "kv30d: %s\n", error.c_str());
      return 1;
    }
    gServer = &server;
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    server.run();
    gServer = nullptr;
  }  // every device goes back to its kernel driver here
  return 0;
}
