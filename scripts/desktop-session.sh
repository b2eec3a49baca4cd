# Sourced by the scripts that show the updater on a display of their own:
# an Xvfb and a session bus, a driver Info.plist under KV30_SYSROOT and a
# simulated kernel with one KV-30 plugged in, all in a fresh folder ($dir)
# that goes, with every process started here, when the script exits.
# Needs scripts/common.sh and $sim (kv30-sim); gives $dir and $pids.
dir=$(mktemp -d "/tmp/kv30-$(basename "$0" .sh)-XXXXXX")
# The kernel takes the default socket of a runtime folder of its own, as with
# `make run`, so the updater has no socket to name in its output.
unset KV30_SIM_SOCKET
export KV30_SYSROOT="$dir/root" XDG_RUNTIME_DIR="$dir"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -- "-$p" 2>/dev/null || kill "$p" 2>/dev/null || true; done
  timeout 10 "$sim" stop >/dev/null 2>&1 || true
  rm -rf "$dir"
}
trap cleanup EXIT
setsid Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$dir/display" >/dev/null 2>&1 &
pids+=($!)
await test -s "$dir/display"
export DISPLAY=":$(tr -d '\n' <"$dir/display")"
setsid dbus-daemon --session --nofork --nopidfile --print-address=3 3>"$dir/bus" >/dev/null 2>&1 &
pids+=($!)
await test -s "$dir/bus"
export DBUS_SESSION_BUS_ADDRESS=$(head -1 "$dir/bus")

write_driver_plist "$KV30_SYSROOT"
timeout 20 "$sim" start >/dev/null
timeout 10 "$sim" plug >/dev/null
