# Sourced first by the project's scripts (scripts/*.sh, bench/*.sh,
# bench/*/*.sh): strict mode, the build folder and its programs, the driver's
# property list, and the one bounded wait.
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
