#!/usr/bin/env bash
# Cost of a 64-byte request through the device API beside the bare kernel
# call that carries it, both against one private simulated kernel, in one run.
. "$(dirname "$0")/../../scripts/common.sh"
use_build "${1:-}"
bench="$build/bench/deviceapi/deviceapi_request_bench"
tool="$build/bin/kv30-sim"
dir=$(mktemp -d /tmp/kv30-bench-deviceapi-XXXXXX)
export KV30_SIM_SOCKET="$dir/kernel.sock"
cleanup() { timeout 20 "$tool" stop >/dev/null 2>&1 || true; rm -rf "$dir"; }
trap cleanup EXIT
timeout 20 "$tool" start >/dev/null
timeout 20 "$tool" plug --model KV-30 >/dev/null

echo "== deviceapi"
timeout 300 "$bench" --benchmark_min_time=0.5
