// What asking "does an updater run?" costs another program, and what the
// updater's own registration costs (it registers again on every detach and
// at the end of every update).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fcntl.h>
#include <iostream>
#include <unistd.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include "presence/fwupdate.h"

namespace {

// The flag functions print a line per call; keep them off the table.
class Quiet {
public:
    Quiet() {
        std::cout.flush();
        std::fflush(stdout);
        mSaved = dup(1);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        close(null);
    }
    ~Quiet() {
        std::fflush(stdout);
        dup2(mSaved, 1);
        close(mSaved);
    }

private:
    int mSaved;
};

void removeSegment() {
    int id = shmget(kFwUpdateShmKey, 0, 0);
    if (id != -1) shmctl(id, IPC_RMID, nullptr);
}

void BM_QueryWithUpdater(benchmark::State& state) {
    Quiet quiet;
    fwupdateRegister();
    for (auto _ : state) benchmark::DoNotOptimize(fwUpdaterActive());
    removeSegment();
}
BENCHMARK(BM_QueryWithUpdater);

void BM_QueryWithoutUpdater(benchmark::State& state) {
    Quiet quiet;
    removeSegment();
    for (auto _ : state) benchmark::DoNotOptimize(fwUpdaterActive());
}
BENCHMARK(BM_QueryWithoutUpdater);

void BM_RegisterAgain(benchmark::State& state) {
    Quiet quiet;
    for (auto _ : state) benchmark::DoNotOptimize(fwupdateRegister());
    removeSegment();
}
BENCHMARK(BM_RegisterAgain);

}  // namespace

BENCHMARK_MAIN();
