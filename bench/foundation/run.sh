#!/usr/bin/env bash
# Times the foundation codecs as whole processes beside their command-line
# peers on the same files (LZW beside ncompress at 12-bit codes, uu-coding
# beside base64), then prints the in-process figures.
# usage: bench/foundation/run.sh BUILD_DIR [RUNS]
set -euo pipefail
build=$(cd "${1:?usage: run.sh BUILD_DIR [RUNS]}" && pwd)
runs=${2:-9}
codec=$build/bench/foundation/foundation_codec
bench=$build/bench/foundation/foundation_bench
for tool in "$codec" "$bench"; do
  [[ -x $tool ]] || { echo "missing $tool (build the bench targets first)" >&2; exit 1; }
done
for peer in compress base64; do
  command -v "$peer" >/dev/null || { echo "missing $peer (scripts/install-deps.sh)" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mib=1048576
"$codec" gen-text $mib >"$work/text"
"$codec" gen-random $mib >"$work/random"
for f in text random; do
  "$codec" lzw-encode "$work/$f" >"$work/$f.zr"
  compress -b 12 -c "$work/$f" >"$work/$f.Z" || true   # exit 2: output larger than input
  "$codec" uu-encode "$work/$f" >"$work/$f.uu"
  base64 "$work/$f" >"$work/$f.b64"
done

# Round trips first: a fast wrong answer is no answer.
for f in text random; do
  "$codec" lzw-decode "$work/$f.zr" | cmp -s - "$work/$f" || { echo "LZW round trip of $f failed" >&2; exit 1; }
  # The text coding has no length: a final partial group decodes with zero bytes behind.
  "$codec" uu-decode "$work/$f.uu" >"$work/$f.back"
  cmp -s -n $mib "$work/$f.back" "$work/$f" || { echo "uu round trip of $f failed" >&2; exit 1; }
done

# Median wall time in microseconds of RUNS runs of a command.
median_us() {
  local times=() start end
  for ((i = 0; i < runs; i++)); do
    start=$EPOCHREALTIME
    "$@" >/dev/null 2>&1 || true
    end=$EPOCHREALTIME
    times+=($(( (${end/./} - ${start/./}) )))
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'
}

row() {  # name, our command..., --, peer command...
  local name=$1; shift
  local ours=() peer=()
  while [[ $1 != -- ]]; do ours+=("$1"); shift; done; shift
  peer=("$@")
  local a b
  a=$(median_us "${ours[@]}")
  b=$(median_us "${peer[@]}")
  awk -v n="$name" -v a="$a" -v b="$b" -v m=$mib 'BEGIN {
    printf "%-22s %9.2f %9.1f %11.2f %9.1f %9.2f\n", n, a/1000, m/a, b/1000, m/b, a/b }'
}

echo "Whole processes, 1 MiB input, median of $runs runs (MB/s of uncoded bytes)"
printf "%-22s %9s %9s %11s %9s %9s\n" case "ours ms" "ours MB/s" "peer ms" "peer MB/s" "time x"
for f in text random; do
  row "lzw encode $f" "$codec" lzw-encode "$work/$f" -- compress -b 12 -c "$work/$f"
  row "lzw decode $f" "$codec" lzw-decode "$work/$f.zr" -- compress -d -c "$work/$f.Z"
done
row "uu encode random" "$codec" uu-encode "$work/random" -- base64 "$work/random"
row "uu decode random" "$codec" uu-decode "$work/random.uu" -- base64 -d "$work/random.b64"
echo "(peers: compress -b 12 -c / compress -d -c, base64 / base64 -d; time x = ours / peer)"
echo
echo "Compressed sizes"
printf "%-10s %12s %12s %9s\n" file ours compress "size x"
for f in text random; do
  a=$(stat -c %s "$work/$f.zr"); b=$(stat -c %s "$work/$f.Z")
  awk -v f="$f" -v a="$a" -v b="$b" 'BEGIN { printf "%-10s %12d %12d %9.3f\n", f, a, b, a/b }'
done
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
