#!/usr/bin/env bash
# The Carbon stand-in's figures: the demo window's idle cost at rest for
# 10 s (headless, and in a terminal under tmux when tmux is there), the
# median time to draw the window in the terminal front, and how late a
# 250 ms event-loop timer fires; then the desktop front's figures (desktop.sh).
. "$(dirname "$0")/../../scripts/common.sh"
use_build "${1:-}"
demo="$build/carbon-demo.app/Contents/MacOS/carbon-demo"
dir=$(mktemp -d /tmp/carbon-bench-XXXXXX)
tmux_socket="carbon-bench-$$"
cleanup() {
  tmux -L "$tmux_socket" kill-server >/dev/null 2>&1 || true
  [[ -n ${pid:-} ]] && kill "$pid" 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT
mkfifo "$dir/in"
KV30_FRONT=headless KV30_HEADLESS_IN="$dir/in" KV30_HEADLESS_OUT="$dir/out" "$demo" >/dev/null 2>&1 &
pid=$!
headless=$(idle_percent "$pid")
kill "$pid"; wait "$pid" 2>/dev/null || true; pid=

terminal="n/a"
if command -v tmux >/dev/null; then
  tmux -L "$tmux_socket" new-session -d -x 100 -y 40 "env LANG=C.UTF-8 $demo"
  sleep 0.5
  tpid=$(pgrep -n -f "^$demo" || true)
  [[ -n $tpid ]] && terminal=$(idle_percent "$tpid")
  tmux -L "$tmux_socket" kill-server >/dev/null 2>&1 || true
fi

draw=$("$build/bench/Carbon/carbon_draw_bench" --benchmark_repetitions=9 --benchmark_report_aggregates_only=true \
  --benchmark_format=csv 2>/dev/null | awk -F, '/_median"?,/ { print $3 }')
read -r tmin tmed t90 tmax < <("$build/bench/Carbon/carbon_timer_bench")

printf "%-52s %12s %12s %8s\n" "Carbon" "measured" "goal" "ratio"
row() { awk -v n="$1" -v m="$2" -v g="$3" -v u="$4" 'BEGIN {
  if (m == "n/a") { printf "%-52s %12s %9s %s %8s\n", n, m, g, u, "-"; exit }
  printf "%-52s %9.3f %s %9s %s %7.2fx\n", n, m, u, g, u, m / g }'; }
row "demo at rest 10 s, headless (% of one core)" "$headless" 0.5 "% "
row "demo at rest 10 s, terminal in tmux (% of one core)" "$terminal" 0.5 "% "
row "draw the window, terminal front (median of 9)" "$draw" 1000 "us"
row "250 ms timer lateness, median of 40" "$tmed" 2 "ms"
printf "%-52s min %.3f  p90 %.3f  max %.3f ms\n" "250 ms timer lateness, distribution" "$tmin" "$t90" "$tmax"
echo; "$(dirname "$0")/desktop.sh" "$build"
