/*
 * Lets process signals stop a running server: the handler finds it through one global pointer, set
 * only while runUntilSignalled serves.
 */
#include "kernel/Daemon.h"

#include <atomic>
#include <csignal>
#include <cstdio>

namespace kv30::kernel {

namespace {

std::atomic<Server*> gServer{nullptr};

void onSignal(int) {
  if (Server* server = gServer.load()) server->requestStop();
}

}  // namespace

int refuseArgument(const char* program, const std::string& what) {
  std::fprintf(stderr, "%s: %s (%s --help lists the options)\n", program, what.c_str(), program);
  return 2;
}

void runUntilSignalled(Server& server) {
  // Stored before the handlers are installed, so the earliest signal already finds the server.
  gServer = &server;
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
  server.run();
  gServer = nullptr;
}

}  // namespace kv30::kernel
