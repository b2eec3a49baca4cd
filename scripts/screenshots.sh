#!/usr/bin/env bash
# Draws the README's pictures under an Xvfb of its own: the updater's
# window on the desktop front (docs/window.png) and on the terminal front,
# in an xterm (docs/terminal.png), each with one KV-30 plugged in.
#   scripts/screenshots.sh [BUILD_DIR]    (default: build)
. "$(dirname "$0")/common.sh"
use_build "${1:-build}"
need "$updater" "$sim"
root=$kv30_root

. "$root/scripts/desktop-session.sh"
mkdir -p "$root/docs"

# The desktop front, once "connected" is drawn.
KV30_FRONT=desktop KV30_HEADLESS_OUT="$dir/out" setsid "$updater" >/dev/null 2>&1 &
pids+=($!)
await grep -qF 'connected"' "$dir/out"
await xdotool search --onlyvisible --name '^KV-30 Firmware Updater'
sleep 0.5
window=$(xdotool search --onlyvisible --name '^KV-30 Firmware Updater' | head -1)
import -window "$window" -strip "$root/docs/window.png"
kill -- "-${pids[-1]}"
timeout 10 "$sim" unplug 1 >/dev/null
timeout 10 "$sim" plug >/dev/null

# The terminal front in an xterm of 100 x 32.
setsid xterm -geometry 100x32+0+0 -fa 'DejaVu Sans Mono' -fs 11 -bg black -fg grey90 -title kv30-terminal \
  -e env TERM=xterm-256color LANG=C.UTF-8 KV30_FRONT=terminal "$updater" >/dev/null 2>&1 &
pids+=($!)
await xdotool search --onlyvisible --name '^kv30-terminal$'
sleep 2.5  # the terminal front draws the connected device
window=$(xdotool search --onlyvisible --name '^kv30-terminal$' | head -1)
import -window "$window" -strip "$root/docs/terminal.png"
echo "wrote docs/window.png and docs/terminal.png"
