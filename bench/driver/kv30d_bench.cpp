// kv30d on the emulated bus beside kv30-simd: a whole update from the
// updater's headless front through each (goal: within 2 %, since both sleep
// the same fixed waits), and kv30d idle with a device open and a peer's user
// client on it (goal: under 0.5 % of a core, under 8 MiB resident).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <kv30/DriverRecords.h>

#include "DriverPeer.h"
#include "Harness.h"
#include "StatusTexts.h"
#include "tests/driver/harness/UsbEmu.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr usbemu::Seconds kUpdateBound(60);

double gKv30dUpdate = 0, gSimdUpdate = 0;
double gIdleCpuPct = -1;
double gBareUs = 0, gThroughUs = 0;
long gIdleRssKiB = 0;

// One update of a started updater, from the press to the success line, as
// the iteration's time and its share of `mean`; false, with the benchmark
// skipped, when there was no device or the update failed.
bool timedUpdate(benchmark::State& state, e2e::Session& s, double& mean) {
  if (!s.waitForStatus(e2e::texts::kConnected100, usbemu::Seconds(20))) {
    state.SkipWithError("no device");
    return false;
  }
  auto start = Clock::now();
  s.press("push:3");
  if (!s.waitForStatus(e2e::texts::kSuccess, kUpdateBound)) {
    state.SkipWithError("the update failed");
    return false;
  }
  double t = std::chrono::duration<double>(Clock::now() - start).count();
  state.SetIterationTime(t);
  mean += t / static_cast<double>(state.max_iterations);
  return true;
}

void BM_UpdateThroughKv30d(benchmark::State& state) {
  for (auto _ : state) {
    usbemu::UsbEmu emu{{KV30D, "--socket", "{socket}"}};
    emu.plug();
    if (!emu.startDriver()) return state.SkipWithError("kv30d did not start");
    e2e::Session s;
    s.startUpdater({"KV30_SIM_SOCKET=" + emu.socketPath()});
    if (!timedUpdate(state, s, gKv30dUpdate)) return;
  }
}

void BM_UpdateThroughSimd(benchmark::State& state) {
  for (auto _ : state) {
    e2e::Session s;
    s.plug();
    s.startUpdater();
    if (!timedUpdate(state, s, gSimdUpdate)) return;
  }
}

// The user client of the one device's driver service once it is published; 0 when it is not.
uint32_t openTheDevice(kv30test::DriverPeer& peer) {
  std::vector<uint32_t> drivers;
  kv30test::waitUntil([&] { return (drivers = peer.match(kv30test::kDriverClass)).size() == 1; });
  return drivers.size() == 1 ? peer.open(drivers[0]) : 0;
}

double cpuMsOf(pid_t pid) {
  std::ifstream sched("/proc/" + std::to_string(pid) + "/schedstat");
  unsigned long long ns = 0;
  sched >> ns;
  return ns / 1e6;
}

int idleSeconds() {
  const char* s = std::getenv("KV30_BENCH_IDLE_SECONDS");
  return s ? std::max(1, std::atoi(s)) : 10;
}

void BM_Kv30dIdleWithADeviceOpen(benchmark::State& state) {
  for (auto _ : state) {
    usbemu::UsbEmu emu{{KV30D, "--socket", "{socket}"}};
    emu.plug();
    if (!emu.startDriver()) return state.SkipWithError("kv30d did not start");
    kv30test::DriverPeer peer(emu.socketPath());
    if (openTheDevice(peer) == 0) return state.SkipWithError("no user client");
    peer.subscribe(kv30::wire::Event::Terminate, kv30test::kDriverClass);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the arrival's work is done
    pid_t pid = emu.driverPid();
    double before = cpuMsOf(pid);
    std::this_thread::sleep_for(std::chrono::seconds(idleSeconds()));
    gIdleCpuPct = (cpuMsOf(pid) - before) / (idleSeconds() * 10.0);
    gIdleRssKiB = emu.driverRssKiB();
    state.counters["cpu_pct"] = gIdleCpuPct;
    state.counters["rss_kib"] = static_cast<double>(gIdleRssKiB);
  }
}

double median(std::vector<double> v) {
  std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// The same firmware read, 2000 times: through kv30d from a peer on its
// socket, and by plain libusb in kv30d's place; the difference is kv30d's.
void BM_FirmwareReadThroughKv30d(benchmark::State& state) {
  for (auto _ : state) {
    usbemu::UsbEmu emu{{KV30D, "--socket", "{socket}"}};
    emu.plug();
    if (!emu.startDriver()) return state.SkipWithError("kv30d did not start");
    kv30test::DriverPeer peer(emu.socketPath());
    uint32_t uc = openTheDevice(peer);
    if (uc == 0) return state.SkipWithError("no user client");
    std::vector<double> us;
    for (int i = 0; i < 2000; ++i) {
      auto start = Clock::now();
      auto a = peer.usbRequest(uc, true, EDRQ_Vendor, 0x55, 0, static_cast<uint16_t>(i % 96), std::vector<uint8_t>(64));
      us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
      if (a.result != kv30::wire::ret::Success) return state.SkipWithError("a read failed");
    }
    gThroughUs = median(us);
    state.counters["median_us"] = gThroughUs;
  }
}

void BM_FirmwareReadByPlainLibusb(benchmark::State& state) {
  for (auto _ : state) {
    usbemu::UsbEmu emu{{BARE_TRANSFERS}};
    emu.plug();
    emu.must("driver start");
    kv30test::waitUntil([&] { return emu.must("driver").rfind("stopped", 0) == 0; }, usbemu::Seconds(30));
    std::string log = emu.driverLog();
    size_t at = log.find("median_us ");
    if (at == std::string::npos) return state.SkipWithError("no timing from the plain program");
    gBareUs = std::atof(log.c_str() + at + 10);
    state.counters["median_us"] = gBareUs;
  }
}

BENCHMARK(BM_FirmwareReadThroughKv30d)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirmwareReadByPlainLibusb)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UpdateThroughKv30d)->Iterations(3)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_UpdateThroughSimd)->Iterations(3)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_Kv30dIdleWithADeviceOpen)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  double ratio = gSimdUpdate > 0 ? gKv30dUpdate / gSimdUpdate : 0;
  std::printf("\n%-40s %12s %12s\n", "whole update (mean)", "seconds", "goal");
  std::printf("%-40s %12.3f\n", "through kv30d and the emulated device", gKv30dUpdate);
  std::printf("%-40s %12.3f\n", "through kv30-simd", gSimdUpdate);
  std::printf("%-40s %11.2f%% %11s\n", "kv30d beside kv30-simd", 100 * (ratio - 1), "within 2%");
  std::printf("\n%-40s %12s %12s\n", "64-byte firmware read (median)", "us", "goal");
  std::printf("%-40s %12.1f\n", "through kv30d, from a peer on its socket", gThroughUs);
  std::printf("%-40s %12.1f\n", "plain libusb in kv30d's place", gBareUs);
  std::printf("%-40s %12.1f %12s\n", "kv30d's own share", gThroughUs - gBareUs, "under 50");
  std::printf("\n%-40s %12s %12s\n", "kv30d idle, a device open", "measured", "goal");
  std::printf("%-40s %11.3f%% %11.1f%%\n", "CPU of a core", gIdleCpuPct, 0.5);
  std::printf("%-40s %8.2f MiB %8.0f MiB\n", "resident memory", gIdleRssKiB / 1024.0, 8.0);
  bool met = gThroughUs > 0 && gBareUs > 0 && gThroughUs - gBareUs < 50 && gKv30dUpdate > 0 && gSimdUpdate > 0 &&
             ratio < 1.02 && gIdleCpuPct >= 0 && gIdleCpuPct < 0.5 && gIdleRssKiB > 0 && gIdleRssKiB < 8 * 1024;
  return met ? 0 : 1;
}
