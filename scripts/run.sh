#!/usr/bin/env bash
# Starts the simulated kernel with one KV-30 plugged in (firmware 1.00,
# revision A), opens the updater in this terminal, and stops the kernel
# again however the updater ends. The kernel takes the default socket, so
# that `kv30-sim` in a second terminal finds it with no setup; only when a
# daemon already answers there does it get a socket of its own.
#   scripts/run.sh [BUILD_DIR]    (default: build)
. "$(dirname "$0")/common.sh"
use_build "${1:-build}"
need "$sim" "$updater"

work=$(mktemp -d "${TMPDIR:-/tmp}/kv30-run-XXXXXX")
started=""

cleanup() {
  if [[ -n $started ]]; then timeout 10 "$sim" stop >/dev/null 2>&1 || true; fi
  rm -rf "$work"
}
on_exit cleanup

# The driver's property list, where the updater looks for the driver version.
export KV30_SYSROOT="$work/root"
write_driver_plist "$KV30_SYSROOT"

reach="$sim"
if timeout 10 "$sim" list >/dev/null 2>&1; then
  # Someone else's kernel answers at the default socket: leave it alone.
  # The updater names the socket in its output area.
  export KV30_SIM_SOCKET="$work/kernel.sock"
  reach="KV30_SIM_SOCKET=$KV30_SIM_SOCKET $sim"
  echo "run.sh: a simulated kernel already answers at the default socket; this one is at $KV30_SIM_SOCKET" >&2
fi
# start returns once the daemon answers.
timeout 20 "$sim" start >/dev/null
started=yes
device=$(timeout 10 "$sim" plug --model KV-30 --firmware 1.00 --revision A)

cat >&2 <<HELP
The simulated kernel runs with one KV-30 (device $device, firmware 1.00, revision A).
From a second terminal, reach it with:

  $reach list
  $reach unplug $device
  $reach plug --firmware 1.00 --revision A
  $reach fault set $device fail-write 5
  $reach help
HELP

run_updater
