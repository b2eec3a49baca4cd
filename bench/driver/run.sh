#!/usr/bin/env bash
# kv30d's costs: its own handling per control request (goal under 50 us),
# and, on the emulated bus, its idle cost with a device open (under 0.5 % of
# a core, under 8 MiB resident) and a whole update beside kv30-simd's
# (within 2 %).
. "$(dirname "$0")/../../scripts/common.sh"
use_build "${1:-}"
echo "== driver: the driver's own cost per control request (goal: under 50 us)"
timeout 300 "$build/bench/driver/driver_request_bench" --benchmark_min_time=0.5
echo "== driver: kv30d on the emulated bus beside kv30-simd (KV30_BENCH_IDLE_SECONDS for the idle part)"
timeout 600 "$build/bench/driver/kv30d_bench"
