# Sourced first by the project's scripts (scripts/*.sh, bench/*.sh,
# bench/*/*.sh): strict mode, the build folder and its programs, the driver's
# property list, the one bounded wait, a process's CPU, and the updater run
# in the foreground.
set -euo pipefail
kv30_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
kv30_script=$(basename "$0")

# die MESSAGE...: one line on standard error naming the script, status 1.
die() { echo "$kv30_script: $*" >&2; exit 1; }

# use_build DIR: $build, DIR made absolute (from here, else from the top of
# the tree), and the programs in it: $updater and $sim.
use_build() {
  [[ -n ${1:-} ]] || die "usage: $kv30_script BUILD_DIR"
  if [[ $1 = /* ]]; then build=$1
  elif [[ -d $1 ]]; then build=$(cd "$1" && pwd)
  else build="$kv30_root/$1"
  fi
  updater="$build/FWUpdater.app/Contents/MacOS/FWUpdater"
  sim="$build/bin/kv30-sim"
}

# need FILE...: each must be an executable program of the build.
need() {
  local p
  for p; do [[ -x $p ]] || die "build first (make build): missing $p"; done
}

# write_driver_plist SYSROOT: the KV-30 driver's property list (driver
# version 2.0) where the updater looks for it under KV30_SYSROOT.
write_driver_plist() {
  local dir="$1/System/Library/Extensions/MERILO_KV30.kext/Contents"
  mkdir -p "$dir"
  printf '<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0">\n<dict>\n%s\n%s\n</dict>\n</plist>\n' \
    '	<key>ZXModuleVersionString</key>' '	<string>2.0</string>' >"$dir/Info.plist"
}

now_ms() { echo $(( $(date +%s%N) / 1000000 )); }

# cpu_ticks PID: the CPU ticks (user + system) the process has used so far.
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }

# idle_percent PID [SECONDS]: the share of one core (in %) the process takes
# over SECONDS (10), measured from a second on, past its start-up.
idle_percent() {
  local pid=$1 seconds=${2:-10} before after
  sleep 1
  before=$(cpu_ticks "$pid")
  sleep "$seconds"
  after=$(cpu_ticks "$pid")
  awk -v d=$((after - before)) -v t="$(getconf CLK_TCK)" -v s="$seconds" 'BEGIN { printf "%.3f", d / t / s * 100 }'
}

# await [-t SECONDS] [-i INTERVAL] COMMAND...: waits until the command
# succeeds, looking every INTERVAL seconds (0.05; less where the wait is
# being timed), for at most SECONDS (20).
await() {
  local seconds=20 interval=0.05
  while [[ ${1:-} = -t || ${1:-} = -i ]]; do
    if [[ $1 = -t ]]; then seconds=$2; else interval=$2; fi
    shift 2
  done
  local bound=$(( $(now_ms) + seconds * 1000 ))
  until "$@" >/dev/null 2>&1; do
    (( $(now_ms) < bound )) || die "gave up waiting for: $*"
    sleep "$interval"
  done
}

# on_exit FUNCTION: FUNCTION runs once however the script ends, a signal
# included (status 128 + its number); a hang-up or another Ctrl-C while it
# runs does not cut it short.
on_exit() {
  kv30_cleanup=$1
  trap kv30_exit EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  trap 'exit 129' HUP
}
kv30_exit() {
  trap '' INT TERM HUP
  trap - EXIT
  "$kv30_cleanup"
}

# run_updater: runs $updater in the foreground, headless where there is no
# display or terminal to draw on, and ends the script with its status.
run_updater() {
  if [[ -z ${DISPLAY:-}${WAYLAND_DISPLAY:-} ]] && ! [[ -t 0 && -t 1 && -n ${TERM:-} && $TERM != dumb ]]; then
    echo "$kv30_script: no display or terminal to draw on, so the updater runs headless: state lines on standard" \
      "output, commands from standard input (KV30_FRONT, KV30_HEADLESS_OUT, KV30_HEADLESS_IN:" \
      "platform/Carbon/README.md)" >&2
    export KV30_FRONT=headless KV30_HEADLESS_OUT=/dev/fd/1 KV30_HEADLESS_IN=/dev/fd/0
  fi
  # The updater gets the terminal to itself, so that Ctrl-C reaches it alone
  # and closes its window; make does not see it as an interruption.
  if [[ -t 0 ]]; then set -m; fi
  # From here a stop signal is the updater's to take: it closes its window and
  # ends normally, and its status is ours.
  trap ':' INT TERM HUP
  local status=0
  "$updater" || status=$?
  set +m
  exit "$status"
}
