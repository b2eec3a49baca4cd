#!/usr/bin/env bash
# The simulated kernel idle, and out of descriptors with clients waiting: CPU
# and wake-ups of kv30-simd beside a blocked
# process over 10 s (KV30_BENCH_IDLE_SECONDS); the program prints the table.
. "$(dirname "$0")/../../scripts/common.sh"
use_build "${1:-}"
timeout 120 "$build/bench/sim/sim_idle_bench" --benchmark_counters_tabular=true
# The daemon's peak memory under 200 clients that never read (goal: under 256 MiB).
timeout 120 "$build/bench/sim/sim_memory_bench" --benchmark_counters_tabular=true
