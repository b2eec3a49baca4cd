// kv30d: the KV-30 driver for real devices, on libusb, serving the updater's
// protocol on a Unix socket until stopped. Runs as the user; the socket comes
// from the service manager when it starts kv30d on the first connection.
#include <csignal>
#include <cstdio>
#include <random>
#include <string>

#include <unistd.h>

#include <kv30/SocketPath.h>

#include "driver/SocketActivation.h"
#include "driver/UsbKind.h"
#include "driver/Version.h"
#include "kernel/Daemon.h"

namespace {

const char kUsage[] =
    "usage: kv30d [--socket PATH]\n"
    "       kv30d --help | --version\n"
    "Drives the KV-30 devices on this machine's USB for the firmware updater until kv30-sim\n"
    "stop, SIGTERM, SIGINT or SIGHUP. The socket is the one the service manager passes, else\n"
    "PATH, else $KV30_SIM_SOCKET, else $XDG_RUNTIME_DIR/kv30-sim/kernel.sock, else\n"
    "/tmp/kv30-sim-UID/kernel.sock.\n"
    "Exit status: 0 stopped by a signal, 1 the socket or USB cannot be served, 2 a bad argument.\n";

int refuse(const std::string& what) { return kv30::kernel::refuseArgument("kv30d", what); }

}  // namespace

int main(int argc, char** argv) {
  std::string socket = kv30::wire::socketPath();
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--socket") {
      if (i + 1 == argc) return refuse("--socket needs a value");
      socket = argv[++i];
    } else if (a == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a == "--version") {
      std::printf("kv30d %s\n", kv30d::kDriverVersionText);
      return 0;
    } else {
      return refuse("unknown argument \"" + a + "\"");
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
    kv30::kernel::runUntilSignalled(server);
  }  // every device goes back to its kernel driver here
  return 0;
}
