#!/usr/bin/env bash
# The bare CoreFoundation run loop's figures: a 250 ms timer's lateness over
# 40 firings, the idle cost of a loop with one quiet source for 10 s, and
# the time from a signal on another thread to the source running.
. "$(dirname "$0")/../../scripts/common.sh"
use_build "${1:-}"
bench="$build/bench/CoreFoundation/cf_loop_bench"

# The three run one after the other so that none disturbs another.
read -r lmin lmed l90 lmax < <("$bench" lateness)
idle=$("$bench" idle)
read -r wmin wmed w90 wmax < <("$bench" wake)

printf "%-52s %12s %12s %8s\n" "CoreFoundation run loop" "measured" "goal" "ratio"
row() { awk -v n="$1" -v m="$2" -v g="$3" -v u="$4" 'BEGIN {
  if (g == "-") { printf "%-52s %9.3f %s %12s %8s\n", n, m, u, "-", "-"; exit }
  printf "%-52s %9.3f %s %9s %s %7.2fx\n", n, m, u, g, u, m / g }'; }
row "250 ms timer lateness, median of 40" "$lmed" 2 "ms"
printf "%-52s min %.3f  p90 %.3f  max %.3f ms\n" "250 ms timer lateness, distribution" "$lmin" "$l90" "$lmax"
row "loop with one quiet source, 10 s (% of one core)" "$idle" 0.5 "% "
row "signal from another thread to perform, median" "$wmed" "-" "us"
printf "%-52s min %.1f  p90 %.1f  max %.1f us\n" "signal to perform, distribution of 200" "$wmin" "$w90" "$wmax"
