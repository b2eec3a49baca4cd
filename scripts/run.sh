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
  # A hang-up or another Ctrl-C while cleaning up must not leave the kernel
  # or the folder behind.
  trap '' INT TERM HUP
  trap - EXIT
  if [[ -n $started ]]; then timeout 10 "$sim" stop >/dev/null 2>&1 || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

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

if [[ -z ${DISPLAY:-}${WAYLAND_DISPLAY:-} ]] && ! [[ -t 0 && -t 1 && -n ${TERM:-} && $TERM != dumb ]]; then
  echo "run.sh: no display or terminal to draw on, so the updater runs headless: state lines on standard output," \
    "commands from standard input (KV30_FRONT, KV30_HEADLESS_OUT, KV30_HEADLESS_IN: platform/Carbon/README.md)" >&2
  export KV30_FRONT=headless KV30_HEADLESS_OUT=/dev/fd/1 KV30_HEADLESS_IN=/dev/fd/0
fi
# The updater gets the terminal to itself, so that Ctrl-C reaches it alone
# and closes its window; make does not see it as an interruption.
if [[ -t 0 ]]; then set -m; fi

# From here a stop signal is the updater's to take: it closes its window and
# ends normally, and its status is ours.
trap ':' INT TERM HUP
status=0
"$updater" || status=$?
set +m
exit "$status"
