#!/usr/bin/env bash
# Opens the updater against the real KV-30s on this machine's USB: starts the
# driver kv30d from the build tree on a socket of its own, runs the updater
# on it, and stops the driver again however the updater ends (the devices go
# back to the kernel's audio driver then).
#   scripts/run-hardware.sh [BUILD_DIR]    (default: build)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
[[ $build = /* ]] || build="$root/$build"

updater="$build/FWUpdater.app/Contents/MacOS/FWUpdater"
driver="$build/bin/kv30d"
sim="$build/bin/kv30-sim"
for program in "$updater" "$driver" "$sim"; do
  if [[ ! -x $program ]]; then
    echo "run-hardware.sh: build first (make build): missing $program" >&2
    exit 1
  fi
done

# Without the udev rule only root may open the device, and kv30d runs as the user.
for folder in /sys/bus/usb/devices/*; do
  [[ -r $folder/idVendor && $(cat "$folder/idVendor") == 2e6a ]] || continue
  node=$(printf '/dev/bus/usb/%03d/%03d' "$(cat "$folder/busnum")" "$(cat "$folder/devnum")")
  if [[ ! -r $node || ! -w $node ]]; then
    echo "run-hardware.sh: no access to the device at $node; install the udev rule and plug it in again:" >&2
    echo "  sudo install -m 644 $root/driver/udev/70-kv30d.rules /etc/udev/rules.d/ && sudo udevadm control --reload" >&2
  fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/kv30-hw-XXXXXX")
chmod 700 "$work"
driver_pid=""

cleanup() {
  trap '' INT TERM HUP
  trap - EXIT
  if [[ -n $driver_pid ]]; then
    kill -TERM "$driver_pid" 2>/dev/null || true
    wait "$driver_pid" 2>/dev/null || true
  fi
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
	<string>2.10</string>
</dict>
</plist>
PLIST

export KV30_SIM_SOCKET="$work/kv30d/kernel.sock"
"$driver" --socket "$KV30_SIM_SOCKET" &
driver_pid=$!
for _ in $(seq 100); do
  timeout 5 "$sim" list >/dev/null 2>&1 && break
  kill -0 "$driver_pid" 2>/dev/null || { driver_pid=""; echo "run-hardware.sh: kv30d did not start" >&2; exit 1; }
  sleep 0.1
done
echo "run-hardware.sh: kv30d drives the KV-30s on this machine at $KV30_SIM_SOCKET; devices now:" >&2
timeout 5 "$sim" list >&2 || true

if [[ -z ${DISPLAY:-}${WAYLAND_DISPLAY:-} ]] && ! [[ -t 0 && -t 1 && -n ${TERM:-} && $TERM != dumb ]]; then
  echo "run-hardware.sh: no display or terminal to draw on, so the updater runs headless" >&2
  export KV30_FRONT=headless KV30_HEADLESS_OUT=/dev/fd/1 KV30_HEADLESS_IN=/dev/fd/0
fi
if [[ -t 0 ]]; then set -m; fi
trap ':' INT TERM HUP
status=0
"$updater" || status=$?
set +m
exit "$status"
