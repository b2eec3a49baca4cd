#!/usr/bin/env bash
# Opens the updater against the real KV-30s on this machine's USB: starts the
# driver kv30d from the build tree on a socket of its own, runs the updater
# on it, and stops the driver again however the updater ends (the devices go
# back to the kernel's audio driver then).
#   scripts/run-hardware.sh [BUILD_DIR]    (default: build)
. "$(dirname "$0")/common.sh"
use_build "${1:-build}"
driver="$build/bin/kv30d"
need "$sim" "$updater" "$driver"

# Without the udev rule only root may open the device, and kv30d runs as the user.
for folder in /sys/bus/usb/devices/*; do
  [[ -r $folder/idVendor && $(cat "$folder/idVendor") == 2e6a ]] || continue
  node=$(printf '/dev/bus/usb/%03d/%03d' "$(cat "$folder/busnum")" "$(cat "$folder/devnum")")
  if [[ ! -r $node || ! -w $node ]]; then
    echo "$kv30_script: no access to the device at $node; install the udev rule and plug it in again:" >&2
    echo "  sudo install -m 644 $kv30_root/driver/udev/70-kv30d.rules /etc/udev/rules.d/ && sudo udevadm control --reload" >&2
  fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/kv30-hw-XXXXXX")
driver_pid=""

cleanup() {
  if [[ -n $driver_pid ]]; then
    kill -TERM "$driver_pid" 2>/dev/null || true
    wait "$driver_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
on_exit cleanup

# The driver's property list, where the updater looks for the driver version.
export KV30_SYSROOT="$work/root"
write_driver_plist "$KV30_SYSROOT"

export KV30_SIM_SOCKET="$work/kv30d/kernel.sock"
"$driver" --socket "$KV30_SIM_SOCKET" &
driver_pid=$!
await "$sim" list
echo "$kv30_script: kv30d drives the KV-30s on this machine (KV30_SIM_SOCKET=$KV30_SIM_SOCKET $sim list):" >&2
timeout 5 "$sim" list >&2 || true

run_updater
