#!/usr/bin/env bash
# The desktop front's figures, under an Xvfb and a session bus of its own,
# against a simulated kernel with one device: start to a shown window with
# "connected", the idle cost over 10 s, resident memory beside a bare GTK 4
# window in the same environment (and the bare window on GTK's default
# renderer, for scale), the main thread's cost of a redraw, and the front's
# CPU while a whole update redraws the window.
. "$(dirname "$0")/../../scripts/common.sh"
use_build "${1:-}"
bare="$build/bench/Carbon/carbon_bare_window"
redraw="$build/bench/Carbon/carbon_desktop_redraw_bench"
logo="$build/FWUpdater.app/Contents/Resources/FWMERILOLogo.png"
need "$updater" "$sim" "$bare" "$redraw"
command -v Xvfb >/dev/null && command -v xdotool >/dev/null || { echo "desktop.sh: needs Xvfb and xdotool" >&2; exit 1; }

. "$(dirname "$0")/../../scripts/desktop-session.sh"
rss_mib() { awk '/^VmRSS/ { printf "%.1f", $2 / 1024 }' "/proc/$1/status"; }
# Starts a program in a process group of its own; its pid goes in $started.
spawn() { setsid "$@" >"$dir/log.$$.${#pids[@]}" 2>&1 & started=$!; pids+=("$started"); }

# Start: until the status says "connected" and the window is on the screen.
start=$(now_ms)
mkfifo "$dir/in"
KV30_FRONT=desktop KV30_HEADLESS_OUT="$dir/out" KV30_HEADLESS_IN="$dir/in" spawn "$updater"
app=$started
shown_connected() { grep -qF 'connected"' "$dir/out" && xdotool search --onlyvisible --name '^KV-30 Firmware'; }
await -i 0.005 shown_connected
shown=$(( $(now_ms) - start ))

idle=$(idle_percent "$app")
app_rss=$(rss_mib "$app")

# A whole update, from the press to "successful": the window redraws at
# every step. The main thread is the front's (GTK draws there and only
# there); the whole process also does the worker's protocol.
main_ticks() { awk '{ print $14 + $15 }' "/proc/$1/task/$1/stat"; }
update_start=$(now_ms) main_before=$(main_ticks "$app") all_before=$(cpu_ticks "$app")
echo "press push:3" >"$dir/in"
await -t 40 -i 0.01 grep -qF 'successful' "$dir/out"
update_ms=$(( $(now_ms) - update_start ))
share() { awk -v d="$1" -v t="$(getconf CLK_TCK)" -v ms="$update_ms" 'BEGIN { printf "%.3f", d / t / (ms / 1000) * 100 }'; }
update_main=$(share $(( $(main_ticks "$app") - main_before )))
update_all=$(share $(( $(cpu_ticks "$app") - all_before )))
# The front's own choice where no renderer is set and no GPU is there.
same_env=()
if [[ -z ${GSK_RENDERER:-} ]] && ! compgen -G "/dev/dri/renderD*" >/dev/null; then
  same_env=(GSK_RENDERER=cairo GDK_DEBUG=gl-disable)
fi
renderer=${GSK_RENDERER:-default}
(( ${#same_env[@]} == 0 )) || renderer=cairo

# The bare window in the updater's environment, and on GTK's own choice.
bare_rss() {
  spawn env "$@" "$bare" "$logo"
  local pid=$started
  await -i 0.02 xdotool search --onlyvisible --name '^bare window$'
  sleep 1
  rss_mib "$pid"
  kill -- "-$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}
same=$(bare_rss "${same_env[@]}")
default=$(bare_rss -u GSK_RENDERER -u GDK_DEBUG)

read -r to_widgets painted < <("$redraw" --benchmark_format=csv 2>/dev/null |
  awk -F, '/ToWidgets/ { w = $3 } /Painted/ { p = $3 } END { print w, p }')

printf "%-52s %12s %12s %8s\n" "Carbon desktop front (renderer ${renderer:-default})" "measured" "goal" "ratio"
row() { awk -v n="$1" -v m="$2" -v g="$3" -v u="$4" 'BEGIN { printf "%-52s %9.3f %s %9s %s %7.2fx\n", n, m, u, g, u, m / g }'; }
row "start to a shown window, \"connected\", in all" "$shown" 400 "ms"
row "  beyond the registry's 100 ms wait" "$(( shown - 100 ))" 300 "ms"
row "idle with a device, 10 s (% of one core)" "$idle" 1 "% "
row "resident memory above the bare window" "$(awk -v a="$app_rss" -v b="$same" 'BEGIN { print a - b }')" 24 "MiB"
printf "%-52s %9.1f MiB (bare window %.1f MiB; on GTK's default renderer %.1f MiB)\n" "  updater's resident memory" "$app_rss" "$same" "$default"
row "redraw during an update, to the widgets (main thread)" "$to_widgets" 2000 "us"
row "redraw during an update, painted (main thread)" "$painted" 2000 "us"
row "a whole update, the front's main thread (% of one core)" "$update_main" 10 "% "
printf "%-52s %9.3f %%  (whole process, over %.1f s)\n" "  the updater's process during it" "$update_all" "$(awk -v ms="$update_ms" 'BEGIN { print ms / 1000 }')"
