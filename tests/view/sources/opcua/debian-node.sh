#!/bin/bash
# debian-node.sh VIEW SERVER_JS MODULES CACHE: the OPC UA bridge on Debian 12's
# own Node.js. Fetches Debian's nodejs package, its libnode and the modules it
# keeps outside its binary (apt-get download, into CACHE, once), unpacks them
# into a temporary root, and runs both the test server and tolvar-view's
# bridge on that node: the view, given a `node` on PATH that runs it, reads a
# value from the server over Sign & Encrypt with a login.
#
# Debian's node loads some of its own modules from /usr/share/nodejs, a path
# built into it: it runs in a mount namespace of its own where the root's
# /usr/share lies over the machine's (unshare and an overlay, as root or in a
# user namespace). Exit status 77 (skipped) when apt knows no Debian nodejs or
# the machine allows no mount namespace.
set -euo pipefail
view=$1 server_js=$2 modules=$3 cache=$4

skip() { echo "debian-node: skipped: $*" >&2; exit 77; }

# Debian's own build of nodejs, not another archive's of the same name.
version=$(apt-cache madison nodejs 2>/dev/null | awk -F' *[|] *' '$2 ~ /dfsg/ && $3 ~ /debian/ {print $2; exit}')
[ -n "$version" ] || skip "apt knows no Debian nodejs (apt-get update first)"
libnode=$(apt-cache depends "nodejs=$version" 2>/dev/null | awk '/Depends: libnode[0-9]/ {print $2; exit}')
[ -n "$libnode" ] || skip "nodejs $version names no libnode"
debs=$cache/$version
if ! ls "$debs"/nodejs_*.deb >/dev/null 2>&1; then
  mkdir -p "$debs"
  (cd "$debs" && apt-get download -q "nodejs=$version" "$libnode=$version" node-cjs-module-lexer node-acorn node-undici 2>&1 |
    grep -v '^W: Download is performed unsandboxed' >&2) || true
  ls "$debs"/nodejs_*.deb >/dev/null 2>&1 || { echo "debian-node: cannot download nodejs $version" >&2; exit 1; }
fi

work=$(mktemp -d)
server_pid="" view_pid=""
cleanup() {
  [ -n "$view_pid" ] && kill "$view_pid" 2>/dev/null && wait "$view_pid" 2>/dev/null
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
root=$work/root
for deb in "$debs"/*.deb; do dpkg-deb -x "$deb" "$root"; done

# `node`: Debian's, with its /usr/share laid over the machine's.
mkdir -p "$work/bin"
cat >"$work/bin/node" <<EOF
#!/bin/sh
if [ "\$(id -u)" -eq 0 ]; then ns=-m; else ns=-rm; fi
LD_LIBRARY_PATH=$root/usr/lib/x86_64-linux-gnu exec unshare \$ns sh -c \\
  'mount -t overlay overlay -o lowerdir=$root/usr/share:/usr/share /usr/share && exec $root/usr/bin/node "\$@"' node "\$@"
EOF
chmod +x "$work/bin/node"
got=$("$work/bin/node" --version 2>&1) || skip "no mount namespace for Debian's node here: $got"
case $got in
  v18.*) ;;
  *) echo "debian-node: Debian's nodejs $version says '$got', not v18" >&2; exit 1 ;;
esac
echo "debian-node: Debian's nodejs $version ($got)"

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
password=debian-node-check
# The server runs while its standard input stays open: a pipe this script holds.
mkfifo "$work/server.in"
exec 3<>"$work/server.in"
OPCUA_TEST_SERVER="{\"port\": $port, \"pki\": \"$work/server-pki\", \"security\": \"secure\", \"user\": \"reader\", \"password\": \"$password\"}" \
  NODE_PATH=$modules "$work/bin/node" "$server_js" <"$work/server.in" >"$work/server.out" 2>"$work/server.err" &
server_pid=$!
wait_for() {  # PATTERN FILE PID: up to two minutes
  for _ in $(seq 1200); do
    grep -q "$1" "$2" 2>/dev/null && return 0
    kill -0 "$3" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}
if ! wait_for '^ready' "$work/server.out" "$server_pid"; then
  echo "debian-node: the test server did not start on Debian's node:" >&2
  cat "$work/server.err" >&2
  exit 1
fi
mkdir -p "$work/trusted"
cp "$work/server-pki/own/certs/certificate.pem" "$work/trusted/"

PATH=$work/bin:$PATH QT_QPA_PLATFORM=offscreen TOLVAR_MUTE=1 XDG_CONFIG_HOME=$work/xdg TOLVAR_CHECK_PASSWORD=$password \
  "$view" --trace --password-env TOLVAR_CHECK_PASSWORD --trust-dir "$work/trusted" \
  "opc.tcp://reader@127.0.0.1:$port?nodes=ns=1;s=Tank2" >"$work/trace" 2>"$work/view.err" &
view_pid=$!
# Tank2 is 2: one bar, drawn normal.
if ! wait_for '"normal":1' "$work/trace" "$view_pid"; then
  echo "debian-node: tolvar-view read nothing through the bridge on Debian's node; it said:" >&2
  cat "$work/view.err" >&2
  exit 1
fi
echo "debian-node: tolvar-view read Tank2 through the bridge on Debian's node"
