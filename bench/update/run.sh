#!/usr/bin/env bash
# The updater's figures, end to end against a simulated kernel of its own:
# one successful update beside the sum of its fixed waits, the idle cost
# with a device attached, and the time from start to the "connected" status;
# then the cost of the presence flag's calls.
. "$(dirname "$0")/../../scripts/common.sh"
use_build "${1:-}"
need "$updater" "$sim"

dir=$(mktemp -d /tmp/kv30-bench-update-XXXXXX)
export KV30_SIM_SOCKET="$dir/kernel.sock"
export KV30_SYSROOT="$dir/root"
pid=
cleanup() {
  [[ -n $pid ]] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
  timeout 10 "$sim" stop >/dev/null 2>&1 || true
  rm -rf "$dir"
}
trap cleanup EXIT
write_driver_plist "$KV30_SYSROOT"

# Waits (at most $2 s) until the front has written a status line holding $1.
wait_status() { await -i 0.002 -t "${2:-30}" grep -qF "text=\"$1" "$dir/out"; }
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }

timeout 20 "$sim" start >/dev/null
device=$(timeout 10 "$sim" plug)
return_delay=$(timeout 10 "$sim" config | awk '/return/ { for (i = 1; i <= NF; i++) if ($i ~ /^[0-9]+$/) { print $i; exit } }')
return_delay=${return_delay:-300}

mkfifo "$dir/in"
start=$(now_ms)
KV30_FRONT=headless KV30_HEADLESS_OUT="$dir/out" KV30_HEADLESS_IN="$dir/in" "$updater" >"$dir/stdout" 2>&1 &
pid=$!
wait_status "KV-30 - version 1.00(kA) connected"
connected=$(( $(now_ms) - start ))

sleep 1  # past start-up
seconds=10
before=$(cpu_ticks "$pid")
sleep "$seconds"
after=$(cpu_ticks "$pid")
ticks=$(getconf CLK_TCK)
idle_cpu=$(awk -v d=$((after - before)) -v t="$ticks" -v s="$seconds" 'BEGIN { printf "%.3f", d / t / s * 100 }')
rss_kib=$(awk '/^VmRSS/ { print $2 }' "/proc/$pid/status")
hwm_kib=$(awk '/^VmHWM/ { print $2 }' "/proc/$pid/status")

# The waits an update is made of: 500 ms after the preparation, 96 x 10 ms
# before the writes, 96 x 20 ms before the verification reads, 96 x 62 ms
# after the commit, the device's return delay, the registry's 100 ms before
# it reports the arrival, and 500 ms before the version is read again.
fixed=$(( 500 + 96 * 10 + 96 * 20 + 96 * 62 + return_delay + 100 + 500 ))
t0=$(now_ms)
echo "command flsh" >"$dir/in"
wait_status "Update to version 1.01 successful. Unplug the device now." 60
update=$(( $(now_ms) - t0 ))
timeout 10 "$sim" unplug "$device" >/dev/null
echo close >"$dir/in"
wait "$pid" 2>/dev/null || true
pid=

awk -v u="$update" -v f="$fixed" -v c="$connected" -v cpu="$idle_cpu" -v rss="$rss_kib" -v hwm="$hwm_kib" 'BEGIN {
  printf "%-44s %12s %12s %10s\n", "figure", "measured", "goal", "ratio"
  printf "%-44s %9d ms %9d ms %9.2f%%\n", "update, press to success (beside fixed waits)", u, f, (u - f) * 100 / f
  printf "%-44s %9d ms %9d ms %10s\n", "start to connected, in all", c, 250, (c < 250 ? "ok" : "over")
  printf "%-44s %9d ms %9d ms %10s\n", "start to connected, beyond the 100 ms wait", c - 100, 150, ((c - 100) < 150 ? "ok" : "over")
  printf "%-44s %10s %% %10s %% %10s\n", "idle CPU with a device, 10 s", cpu, "1.000", (cpu < 1 ? "ok" : "over")
  printf "%-44s %8.1f MiB %8.1f MiB %10s\n", "idle resident memory (peak)", rss / 1024, 16, (hwm / 1024 < 16 ? "ok" : "over")
  printf "  goal for the update: under 2%% above the fixed waits (%d ms)\n", f * 1.02
}'

if [[ -x "$build/bench/update/bench_presence" ]]; then
  "$build/bench/update/bench_presence" --benchmark_min_time=0.2 2>/dev/null | sed -n '/^Benchmark/,$p'
fi
