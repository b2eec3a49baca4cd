// The daemon's memory under clients that never read: 200 of them say hello
// and send `list --json` requests with 128 devices plugged, until the daemon
// drops them. Peak resident memory of the daemon (VmHWM), and what it holds
// once they are gone (VmRSS). Goal: peak under 256 MiB.
// Then one client that asks for 15 MB of answers at once and reads them 4 KB
// at a time: the daemon's CPU for the drain, which grows with the square of
// the backlog when each partial send moves what is left.
#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <kv30/Client.h>

#include "SimDaemon.h"

namespace {

namespace wire = kv30::wire;

constexpr int kClients = 200;
constexpr int kDevices = 128;

long statusKiB(pid_t pid, const char* field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::string(field).size());
  return -1;
}

void BM_NonReadingClients(benchmark::State& state) {
  SimDaemon daemon;
  if (!daemon.start()) return state.SkipWithError("daemon not started");
  wire::Client control;
  if (!daemon.connect(control)) return state.SkipWithError("daemon did not answer");
  for (int i = 0; i < kDevices; ++i) control.control({"plug"});

  std::vector<uint8_t> request;
  const char words[] = "list\0--json";
  wire::appendFrame(request, static_cast<uint16_t>(wire::Type::Control), 1, words, sizeof words);
  for (auto _ : state) {
    std::vector<std::unique_ptr<wire::Client>> clients;
    for (int i = 0; i < kClients; ++i) {
      clients.push_back(std::make_unique<wire::Client>());
      clients.back()->connect(daemon.socket(), 2000);
    }
    // Round after round, each client sends what its socket takes without waiting.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    size_t open = clients.size();
    while (open > 0 && std::chrono::steady_clock::now() < end) {
      open = 0;
      for (auto& c : clients) {
        if (!c->connected()) continue;
        ssize_t n = ::send(c->fd(), request.data(), request.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0 && errno != EAGAIN) c->disconnect();  // dropped by the daemon
        else ++open;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    state.counters["still_open"] = static_cast<double>(open);
    clients.clear();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  state.counters["peak_rss_MiB"] = statusKiB(daemon.pid(), "VmHWM:") / 1024.0;
  state.counters["after_rss_MiB"] = statusKiB(daemon.pid(), "VmRSS:") / 1024.0;
  control.control({"stop"});
  daemon.awaitExit();
}

double cpuMs(pid_t pid) {
  std::ifstream sched("/proc/" + std::to_string(pid) + "/schedstat");
  unsigned long long ns = 0;
  sched >> ns;
  return ns / 1e6;
}

void BM_SlowReaderDrain(benchmark::State& state) {
  char tmpl[] = "/tmp/kv30-sim-bench-XXXXXX";
  if (!::mkdtemp(tmpl)) return state.SkipWithError("mkdtemp");
  std::string socket = std::string(tmpl) + "/k.sock";
  pid_t pid = ::fork();
  if (pid == 0) {
    ::execl(KV30_SIMD_PATH, KV30_SIMD_PATH, "--socket", socket.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  wire::Client client;
  for (int i = 0; i < 500 && !client.connect(socket, 100).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (!client.connected()) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return state.SkipWithError("daemon did not answer");
  }
  client.control({"plug"});
  constexpr size_t kAnswers = 2500;  // 6156 bytes each, within one connection's 16 MiB
  std::vector<uint8_t> requests;
  const char words[] = "dump\0" "1\0" "x";
  for (size_t i = 0; i < kAnswers; ++i)
    wire::appendFrame(requests, static_cast<uint16_t>(wire::Type::Control), 1000 + i, words, sizeof words);
  const size_t expected = kAnswers * (sizeof(wire::Header) + sizeof(wire::ControlReply) + 6144);
  for (auto _ : state) {
    double before = cpuMs(pid);
    if (::send(client.fd(), requests.data(), requests.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(requests.size()))
      return state.SkipWithError("send");
    std::vector<char> piece(4096);
    size_t got = 0;
    while (got < expected) {
      ssize_t n = ::read(client.fd(), piece.data(), piece.size());
      if (n <= 0) return state.SkipWithError("dropped");
      got += static_cast<size_t>(n);
    }
    state.counters["daemon_cpu_ms"] = cpuMs(pid) - before;
    state.counters["MB"] = got / 1e6;
  }
  client.control({"stop"});
  for (int i = 0; i < 500 && ::waitpid(pid, nullptr, WNOHANG) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

BENCHMARK(BM_NonReadingClients)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_SlowReaderDrain)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
