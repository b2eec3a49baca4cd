#!/usr/bin/env bash
# Draws the README's pictures under an Xvfb of its own: the updater's
# window on the desktop front (docs/window.png, and docs/window-failure.png
# after a failed write) and on the terminal front, in an xterm
# (docs/terminal.png), each with one KV-30 plugged in. The same
# commit draws the same pictures: the kernel is on the default socket of a
# fresh runtime folder (no path of the moment in the output area), each
# picture is taken once the window shows the connected device and two looks
# in a row agree, and the files carry no time.
#   scripts/screenshots.sh [BUILD_DIR [OUT_DIR]]    (default: build docs)
. "$(dirname "$0")/common.sh"
use_build "${1:-build}"
need "$updater" "$sim"
root=$kv30_root
out=${2:-$root/docs}

. "$root/scripts/desktop-session.sh"
mkdir -p "$out"

# Takes the window whose name matches $1 into $2 once two takes in a row agree.
settled() {
  local window
  window=$(xdotool search --onlyvisible --name "$1" | head -1)
  import -window "$window" -strip -define png:exclude-chunks=date,time "$dir/take.png"
  [[ -f $dir/last.png ]] && cmp -s "$dir/take.png" "$dir/last.png" && mv "$dir/take.png" "$2" && return 0
  mv "$dir/take.png" "$dir/last.png"
  sleep 0.2
  return 1
}

# The desktop front, once "connected" is drawn.
mkfifo "$dir/in"
KV30_FRONT=desktop KV30_HEADLESS_OUT="$dir/out" KV30_HEADLESS_IN="$dir/in" setsid "$updater" >/dev/null 2>&1 &
pids+=($!)
await grep -qF 'connected"' "$dir/out"
await xdotool search --onlyvisible --name '^KV-30 Firmware Updater'
rm -f "$dir/last.png"
await settled '^KV-30 Firmware Updater' "$out/window.png"
# And after a failed write, its details open on the reason.
timeout 10 "$sim" fault set 1 fail-write 5 >/dev/null
echo "press push:3" >"$dir/in"
await grep -qF 'Failed updating firmware' "$dir/out"
rm -f "$dir/last.png"
await settled '^KV-30 Firmware Updater' "$out/window-failure.png"
kill -- "-${pids[-1]}"
wait "${pids[-1]}" || true
timeout 10 "$sim" unplug 1 >/dev/null
timeout 10 "$sim" plug >/dev/null

# The terminal front in an xterm of 100 x 32, through a tmux without a
# status line, so that what the screen shows can be read back.
tmux=(tmux -S "$dir/tmux" -f /dev/null)
setsid xterm -geometry 100x32+0+0 -fa 'DejaVu Sans Mono' -fs 11 -bg black -fg grey90 -title kv30-terminal \
  -e "${tmux[@]}" new-session -s shot "env LANG=C.UTF-8 KV30_FRONT=terminal '$updater'" \; set-option -g status off \
  >/dev/null 2>&1 &
pids+=($!)
await xdotool search --onlyvisible --name '^kv30-terminal$'
await sh -c '"$@" capture-pane -p -t shot | grep -q "version 1.00(kA) connected"' sh "${tmux[@]}"
rm -f "$dir/last.png"
await settled '^kv30-terminal$' "$out/terminal.png"
"${tmux[@]}" kill-server
echo "wrote $out/window.png, $out/window-failure.png and $out/terminal.png"
