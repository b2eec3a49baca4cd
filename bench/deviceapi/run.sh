#!/usr/bin/env bash
# Median cost of a 64-byte request through the device API beside the bare
# kernel call, both against one private simulated kernel, in the same run.
set -euo pipefail
build=$(cd "${1:?usage: run.sh BUILD_DIR}" && pwd)
bench="$build/bench/deviceapi/deviceapi_request_bench"
tool="$build/bin/kv30-sim"
dir=$(mktemp -d /tmp/kv30-bench-deviceapi-XXXXXX)
export KV30_SIM_SOCKET="$dir/kernel.sock"
cleanup() { timeout 20 "$tool" stop --socket "$KV30_SIM_SOCKET" >/dev/null 2>&1 || true; rm -rf "$dir"; }
trap cleanup EXIT
timeout 20 "$tool" start --socket "$KV30_SIM_SOCKET" >/dev/null
timeout 20 "$tool" plug --model KV-30 >/dev/null

timeout 300 "$bench" --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true \
  --benchmark_min_time=0.3 --benchmark_format=csv 2>/dev/null |
awk -F, '
  /_median"?,/ { gsub(/"/, "", $1); sub(/\/real_time_median$/, "", $1); sub(/_median$/, "", $1); t[$1] = $3; u[$1] = $5 }
  END {
    api = t["BM_DeviceApiRequest64"]; bare = t["BM_BareIOKitCall260"]
    printf "%-40s %14s\n", "deviceapi (median of 9)", "time/call"
    printf "%-40s %11.0f %s\n", "request 64 bytes via USBDevice::request", api, u["BM_DeviceApiRequest64"]
    printf "%-40s %11.0f %s\n", "bare IOConnectMethodStructureIStructureO", bare, u["BM_BareIOKitCall260"]
    if (bare > 0) printf "%-40s %+13.1f%%  (goal: under +10%%)\n", "device API overhead", (api / bare - 1) * 100
  }'
