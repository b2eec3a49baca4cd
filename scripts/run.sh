#!/usr/bin/env bash
# Starts the simulated kernel on a socket of its own with one KV-30 plugged
# in (firmware 1.00, revision A), opens the updater in this terminal, and
# stops the kernel again however the updater ends.
#   scripts/run.sh [BUILD_DIR]    (default: build)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
[[ $build = /* ]] || build="$root/$build"

updater="$build/FWUpdater.app/Contents/MacOS/FWUpdater"
sim=""
for candidate in "$build/bin/kv30-sim" "$build/sim/tool/kv30-sim"; do
  if [[ -x $candidate ]]; then sim=$candidate; break; fi
done
[[ -n $sim ]] || sim=$(find "$build" -name kv30-sim -type f -perm -u+x -print -quit 2>/dev/null || true)
if [[ -z $sim || ! -x $updater ]]; then
  echo "run.sh: build first (make build): missing ${sim:-kv30-sim} or $updater" >&2
  exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/kv30-run-XXXXXX")
export KV30_SIM_SOCKET="$work/kernel.sock"

cleanup() {
  trap - EXIT INT TERM HUP
  timeout 10 "$sim" stop >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# The driver's property list, where the updater looks for the driver version.
export KV30_SYSROOT="$work/root"
plist="$KV30_SYSROOT/System/Library/Extensions/MERILO_KV30.kext/Contents/Info.plist"
mkdir -p "$(dirname "$plist")"
cat >"$plist" <<'PLIST'
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0">
<dict>
	<key>ZXModuleVersionString</key>
	<string>2.0</string>
</dict>
</plist>
PLIST

timeout 20 "$sim" start >/dev/null
device=$(timeout 10 "$sim" plug --model KV-30 --firmware 1.00 --revision A)

cat >&2 <<HELP
The simulated kernel runs with one KV-30 (device $device, firmware 1.00, revision A).
From a second terminal, reach it with:

  export KV30_SIM_SOCKET=$KV30_SIM_SOCKET
  $sim list
  $sim unplug $device
  $sim plug --firmware 1.00 --revision A
  $sim fault set $device fail-write 5
  $sim help

Starting the updater...
HELP
sleep 2

"$updater"
