#!/usr/bin/env bash
# Runs the Qt embedding example on a private Xvfb screen, takes a screenshot
# of the whole screen once both indicators have drawn, and checks that both
# show their bars: lime bars on the left (the TolvarWidget) and sky-blue bars
# on the right (the adopted QWidget).
#   qt-embedding-example.sh EXAMPLE WORKDIR
set -euo pipefail
example=$1
work=$2
rm -rf "$work"
mkdir -p "$work"

xvfb_pid=""
app_pid=""
cleanup() {
    if [ -n "$app_pid" ]; then kill "$app_pid" 2>/dev/null || true; fi
    if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
}
trap cleanup EXIT

# Xvfb picks a free display itself and writes its number to the pipe.
exec 3> "$work/display"
Xvfb -displayfd 3 -screen 0 1280x600x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
exec 3>&-
for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    sleep 0.05
done
[ -s "$work/display" ] || { echo "Xvfb did not start"; cat "$work/xvfb.log"; exit 1; }
export DISPLAY=:$(cat "$work/display")

export QT_QPA_PLATFORM=xcb TOLVAR_MUTE=1 XDG_RUNTIME_DIR="$work"
"$example" >"$work/example.log" 2>&1 &
app_pid=$!

# The window shows, the layout sizes the indicators, 400 ms later they show
# their pictures, and the timer feeds them every 500 ms.
count() {  # pixels of colour $2 in $1, within the crop geometry $3
    convert "$1" -crop "$3" +repage -fill black +opaque "$2" -fill white -opaque "$2" \
        -format '%[fx:round(mean*w*h)]' info:
}
lime=0 sky=0
for _ in $(seq 40); do
    sleep 0.5
    kill -0 "$app_pid" 2>/dev/null || { echo "the example ended early"; cat "$work/example.log"; exit 1; }
    import -window root "$work/screen.png" 2>>"$work/import.log" || continue
    lime=$(count "$work/screen.png" '#00FF00' 640x600+0+0)
    sky=$(count "$work/screen.png" '#A6CAF0' 640x600+640+0)
    if [ "$lime" -gt 500 ] && [ "$sky" -gt 500 ]; then break; fi
done
echo "lime pixels on the left: $lime, sky-blue pixels on the right: $sky"
if [ "$lime" -le 500 ] || [ "$sky" -le 500 ]; then
    echo "both indicators should show bars"
    cat "$work/example.log"
    exit 1
fi
