#!/usr/bin/env bash
# Times the foundation codecs as whole processes beside their command-line
# peers on inputs built from files on this machine (LZW beside ncompress at
# 12-bit codes, uu-coding beside base64), taken in turns, then prints the
# in-process figures. Not part of CI: it takes minutes.
# usage: bench/foundation/run.sh BUILD_DIR [RUNS] [SIZES_MIB...]
. "$(dirname "$0")/../../scripts/common.sh"
[[ -n ${1:-} ]] || die "usage: run.sh BUILD_DIR [RUNS] [SIZES_MIB...]"
use_build "$1"
runs=${2:-7}
shift $(( $# > 1 ? 2 : 1 ))
here=$(cd "$(dirname "$0")" && pwd)
tools=$build/bench/foundation
bench=$tools/foundation_bench
for tool in "$tools/foundation_codec" "$tools/child_usage" "$bench"; do
  [[ -x $tool ]] || { echo "missing $tool (build the bench targets first)" >&2; exit 1; }
done
for peer in compress base64 python3; do
  command -v "$peer" >/dev/null || { echo "missing $peer (scripts/install-deps.sh)" >&2; exit 1; }
done

python3 "$here/compare.py" "$tools" "$runs" "$@"
echo

echo "In-process figures"
"$bench" --benchmark_format=csv 2>/dev/null | awk -F, '
  /^name/ { next }
  /^"/ {
    gsub(/"/, "", $1)
    t[$1] = $3; unit[$1] = $5
    order[++k] = $1
    bps[$1] = $6
  }
  END {
    printf "%-36s %12s %6s %12s\n", "benchmark", "real time", "unit", "MB/s"
    for (i = 1; i <= k; i++) {
      n = order[i]
      printf "%-36s %12.3f %6s %12s\n", n, t[n], unit[n], bps[n] == "" ? "" : sprintf("%.1f", bps[n] / 1048576)
    }
    if (("appendCharsZRString" in t) && ("appendCharsStdString" in t))
      printf "ZRString append / std::string append: %.2f\n", t["appendCharsZRString"] / t["appendCharsStdString"]
    if (("sortedAddZRSortedCollection" in t) && ("sortedAddStdVector" in t))
      printf "ZRSortedCollection add / sorted std::vector insert: %.2f\n", t["sortedAddZRSortedCollection"] / t["sortedAddStdVector"]
    if ("noiseCountUntilNeverReached" in t)
      printf "getCountUntil over all 2^24 - 1 steps: %.1f ms (goal: under 100 ms)\n", t["noiseCountUntilNeverReached"]
  }'
