#!/bin/sh
# bridge-starts.sh VIEW: the installed tolvar-view VIEW finds its OPC UA bridge
# where it was installed, and the bridge loads its modules and tries the
# server. With nothing listening on the port, the view says that the server
# cannot be reached, and not that Node.js, the bridge or its modules are
# missing. Waits up to a minute for that line.
set -u
view=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
QT_QPA_PLATFORM=offscreen TOLVAR_MUTE=1 XDG_CONFIG_HOME=$work \
  "$view" 'opc.tcp://127.0.0.1:1?nodes=i=2258&security=none' 2>"$work/err" >/dev/null &
pid=$!
i=0
while [ $i -lt 600 ]; do
  if grep -q 'cannot reach opc.tcp://127.0.0.1:1' "$work/err"; then
    kill $pid
    wait $pid
    exit 0
  fi
  kill -0 $pid 2>/dev/null || break
  sleep 0.1
  i=$((i + 1))
done
kill $pid 2>/dev/null
echo "the installed tolvar-view did not start its OPC UA bridge; it said:" >&2
cat "$work/err" >&2
exit 1
