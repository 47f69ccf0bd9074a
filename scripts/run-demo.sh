#!/usr/bin/env bash
# Runs the demo. On a reachable X display it simply starts the program. With
# no display it starts a virtual one (Xvfb, with openbox managing the
# windows), creates the indicators and switches the feed on with real mouse
# clicks, moves the indicator window beside the main window, waits for two
# feed ticks, saves a screenshot of the screen as <build>/demo-screenshot.png,
# closes the program and exits 0.
set -euo pipefail
build=${1:-build}
demo="$build/apps/tolvar-demo/tolvar-demo"
screenshot="$build/demo-screenshot.png"

if [ ! -x "$demo" ]; then
  echo "run-demo: $demo is not built (run 'make demo')" >&2
  exit 1
fi

if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  exec "$demo"
fi

echo "run-demo: no X display reachable${DISPLAY:+ at $DISPLAY}; running the demo on a virtual display (Xvfb)"

pids=()
cleanup() {
  # Only what this script started, newest first.
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[i]}" 2>/dev/null || true
    wait "${pids[i]}" 2>/dev/null || true
  done
  rm -rf "${runtime:-}"
}
trap cleanup EXIT

# :99 when it is free, otherwise the first free display Xvfb finds.
fifo=$(mktemp -u)
mkfifo "$fifo"
if [ -e /tmp/.X99-lock ]; then
  Xvfb -displayfd 3 -screen 0 1600x1024x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
else
  Xvfb :99 -displayfd 3 -screen 0 1600x1024x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
fi
pids+=($!)
read -r -t 20 number <"$fifo" || { echo "run-demo: Xvfb did not start" >&2; exit 1; }
rm -f "$fifo"
export DISPLAY=":$number"
runtime=$(mktemp -d)
export XDG_RUNTIME_DIR="$runtime"
echo "run-demo: virtual display $DISPLAY (1600 x 1024)"

if command -v openbox >/dev/null; then
  openbox --sm-disable >/dev/null 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
    sleep 0.1
  done
fi

QT_QPA_PLATFORM=xcb "$demo" &
demo_pid=$!
pids+=("$demo_pid")

# Waits for a visible window of the demo with one of the given names (its
# English and its Russian one, as the locale chooses); prints its id.
window_of() {
  local name wid title
  for _ in $(seq 150); do
    for wid in $(xdotool search --onlyvisible --pid "$demo_pid" 2>/dev/null); do
      title=$(xdotool getwindowname "$wid" 2>/dev/null) || continue
      for name in "$@"; do
        if [ "$title" = "$name" ]; then
          echo "$wid"
          return 0
        fi
      done
    done
    sleep 0.1
  done
  echo "run-demo: the window \"$1\" did not appear" >&2
  return 1
}

# Absolute position of a window's client area: "X Y".
origin_of() {
  xwininfo -id "$1" | awk '/Absolute upper-left X/ {x = $4} /Absolute upper-left Y/ {y = $4} END {print x, y}'
}

main=$(window_of "Bar indicator" "Столбиковый индикатор")
sleep 1
read -r mx my < <(origin_of "$main")

# "Create" ("Создать"): the button at (16, 10), 79 x 19 in the window's client area.
xdotool mousemove $((mx + 55)) $((my + 19)) click 1
own=$(window_of " Tolvar - Panel version 3.0. " " Tolvar - Панель версии 3.0. ")
sleep 0.5

# The indicator window opens centred, over the main window: drag it by its
# title bar to the right of the main window so that both show.
read -r ox oy < <(origin_of "$own")
title=$(xprop -id "$own" _NET_FRAME_EXTENTS | sed -n 's/.*= *[0-9]*, *[0-9]*, *\([0-9]*\),.*/\1/p')
title=${title:-20}
gx=$((ox + 300)) gy=$((oy - title / 2))
dx=$((mx + 676 + 24 - ox)) dy=$((my - oy))
xdotool mousemove "$gx" "$gy" mousedown 1
for step in 1 2 3 4 5 6 7 8 9 10; do
  xdotool mousemove $((gx + dx * step / 10)) $((gy + dy * step / 10))
  sleep 0.02
done
xdotool mouseup 1
sleep 0.5

# "Run" ("Выполнять"): the check box at (320, 8), 81 x 17.
xdotool mousemove $((mx + 340)) $((my + 16)) click 1

# The feed timer ticks every second: two ticks and a little more.
sleep 2.5
mkdir -p "$(dirname "$screenshot")"
import -window root "$screenshot"
echo "run-demo: screenshot saved as $screenshot"

# Close the main window as its close box would; the program ends with it.
xdotool windowactivate --sync "$main" key --clearmodifiers alt+F4 2>/dev/null || true
for _ in $(seq 100); do
  kill -0 "$demo_pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$demo_pid" 2>/dev/null; then
  echo "run-demo: the demo did not end when its main window closed; stopping it" >&2
else
  wait "$demo_pid" 2>/dev/null || true
fi
exit 0
