// The daemon left alone with a device plugged and a client watching: how
// much CPU it takes and how often it wakes, beside a process that only
// blocks, over the same time. Goal: under 0.1% of a core, no wake-ups.
// Then the daemon out of descriptors with clients waiting at its socket: it
// must wait for descriptors, not spin on the listening socket. Goal: under
// 20% of a core.
#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <kv30/Client.h>

#include "SimDaemon.h"

namespace {

struct Usage {
  double cpuMs = 0;
  long wakeups = 0;  // voluntary context switches: times it blocked after waking
};

Usage usageOf(pid_t pid) {
  Usage u;
  std::ifstream sched("/proc/" + std::to_string(pid) + "/schedstat");
  unsigned long long ns = 0;
  if (sched >> ns) u.cpuMs = ns / 1e6;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) u.wakeups = std::atol(line.c_str() + 24);
  return u;
}

int seconds() {
  const char* s = std::getenv("KV30_BENCH_IDLE_SECONDS");
  return s ? std::max(1, std::atoi(s)) : 10;
}

struct Row {
  double cpuPct = 0;
  long wakeups = 0;
};
Row gDaemon, gPeer, gStarved;

void measure(benchmark::State& state, pid_t pid, Row& row) {
  for (auto _ : state) {
    Usage before = usageOf(pid);
    std::this_thread::sleep_for(std::chrono::seconds(seconds()));
    Usage after = usageOf(pid);
    row.cpuPct = (after.cpuMs - before.cpuMs) / (seconds() * 10.0);
    row.wakeups = after.wakeups - before.wakeups;
  }
  state.counters["cpu_pct"] = row.cpuPct;
  state.counters["wakeups"] = static_cast<double>(row.wakeups);
}

void BM_DaemonIdle(benchmark::State& state) {
  SimDaemon daemon;
  if (!daemon.start()) return state.SkipWithError("daemon not started");
  kv30::wire::Client watcher;
  if (!daemon.connect(watcher)) return state.SkipWithError("daemon did not answer");
  watcher.control({"plug"});
  kv30::wire::SubscribeRequest sub{kv30::wire::Event::Publish, {}};
  kv30::wire::setText(sub.criteria.className, "ZRKernelDeviceMeriloKV30");
  watcher.call(kv30::wire::Type::Subscribe, &sub, sizeof sub);
  kv30::wire::OpenRequest open{2, 2};
  watcher.call(kv30::wire::Type::Open, &open, sizeof open);

  measure(state, daemon.pid(), gDaemon);
  watcher.control({"stop"});
  daemon.awaitExit();
}

void BM_DaemonOutOfDescriptors(benchmark::State& state) {
  SimDaemon daemon;
  if (!daemon.start(16)) return state.SkipWithError("daemon not started");
  kv30::wire::Client first;
  if (!daemon.connect(first)) return state.SkipWithError("daemon did not answer");
  // More clients than descriptors, each saying hello and staying.
  std::vector<std::unique_ptr<kv30::wire::Client>> waiting;
  for (int i = 0; i < 30 && first.connected(); ++i) {
    waiting.push_back(std::make_unique<kv30::wire::Client>());
    waiting.back()->connect(daemon.socket(), 20);
  }
  if (first.connected())
    measure(state, daemon.pid(), gStarved);
  else
    state.SkipWithError("daemon did not answer");
}

void BM_BlockedPeer(benchmark::State& state) {
  pid_t pid = ::fork();
  if (pid == 0) {
    ::poll(nullptr, 0, -1);
    ::_exit(0);
  }
  measure(state, pid, gPeer);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

BENCHMARK(BM_DaemonIdle)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_BlockedPeer)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_DaemonOutOfDescriptors)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::string title = "idle over " + std::to_string(seconds()) + " s";
  std::printf("\n%-34s %12s %10s\n", title.c_str(), "CPU % core", "wake-ups");
  std::printf("%-34s %12.4f %10ld\n", "kv30-simd (device, watcher)", gDaemon.cpuPct, gDaemon.wakeups);
  std::printf("%-34s %12.4f %10ld\n", "process blocked in poll", gPeer.cpuPct, gPeer.wakeups);
  std::printf("%-34s %12.4f %10s\n", "goal", 0.1, "0");
  std::printf("%-34s %12.2f\n", "kv30-simd / goal", gDaemon.cpuPct / 0.1);
  std::printf("%-34s %12.4f %10ld\n", "kv30-simd out of descriptors", gStarved.cpuPct, gStarved.wakeups);
  std::printf("%-34s %12.4f\n", "goal out of descriptors", 20.0);
  return gDaemon.cpuPct < 0.1 && gStarved.cpuPct < 20.0 ? 0 : 1;
}
