#!/usr/bin/env bash
# install-in-clean-root.sh DEBS CONSUMER ROOT CACHE VERSION
#
# Installs the Debian packages in DEBS into a fresh Debian 12 root made by
# mmdebstrap at ROOT, as a user would: first what runs the programs (the
# library, the programs and the plugin), checked to pull in no -dev package,
# and the programs run there (tolvar-view --version, a tolvar-render picture
# left in ROOT/tmp/render.png); the OPC UA bridge, and the view starting it,
# where its Node.js can be had; then every package with `apt-get install
# ./*.deb` and a compiler, and the programs of CONSUMER built against
# libtolvar-dev with CMake and with pkg-config (tolvar.pc for the widget,
# tolvar-compat.pc for the port), and run. The packages apt
# downloads are kept in CACHE between runs.
set -euo pipefail
debs=$(realpath "$1")
consumer=$(realpath "$2")
root=$3
cache=$(realpath -m "$4")
version=$5

mkdir -p "$cache"
rm -rf "$root"

# Runs in the root as its own shell script, so that it fails at the first
# failing command.
cat > "$debs/../in-root.sh" <<SCRIPT
set -eux
export DEBIAN_FRONTEND=noninteractive QT_QPA_PLATFORM=offscreen TOLVAR_MUTE=1
# The root has only what was installed into it: no compiler launcher (ccache)
# or other build setting of the caller's environment applies there.
unset CMAKE_C_COMPILER_LAUNCHER CMAKE_CXX_COMPILER_LAUNCHER CMAKE_GENERATOR CXX CC CXXFLAGS CFLAGS LDFLAGS
cd /tmp/debs
runtime=\$(ls ./*.deb | grep -v -e -dev_ -e -dbgsym_ -e tolvar-opcua-bridge_)
apt-get install -y \$runtime
if dpkg-query -W -f '\${Package}\n' | grep -e '-dev\$' -e '-dev:'; then
  echo "running the programs pulled in the -dev packages above" >&2
  exit 1
fi
test "\$(tolvar-view --version)" = "tolvar-view $version"
tolvar-render --full-scale 200 --values 100,195,20 --mode threshold --lower 150 --upper 190 \
  --group Packaged --units V -o /tmp/render.png
# The desktop entries and the metainfo as installed pass their validators.
apt-get install -y appstream desktop-file-utils
desktop-file-validate /usr/share/applications/org.tolvar_indicator.*.desktop
appstreamcli validate --no-net /usr/share/metainfo/org.tolvar_indicator.*.metainfo.xml
# The view starts as the example unit starts it: headless, the example panel,
# the token from a file only its user reads, the journal in its own folder
# (on a free port, for one picture, its broker one where nothing listens).
mkdir -p /tmp/service/credentials /tmp/service/state
sed 's#mqtt://localhost/#mqtt://127.0.0.1:1/#' /usr/share/doc/tolvar-tools/examples/serve.ini > /tmp/service/panel.ini
echo a-token > /tmp/service/credentials/token
chmod 600 /tmp/service/credentials/token
grep -q '^ExecStart=/usr/bin/tolvar-view --serve 127.0.0.1:8080 --serve-token-file %d/token --journal %S/tolvar-view/journal.jsonl /etc/tolvar/panel.ini\$' \
  /usr/share/doc/tolvar-tools/examples/tolvar-view.service
XDG_CONFIG_HOME=/tmp/service/state tolvar-view --serve 127.0.0.1:0 --serve-token-file /tmp/service/credentials/token \
  --journal /tmp/service/state/journal.jsonl /tmp/service/panel.ini \
  --snapshot /tmp/service/panel.png --exit-after 1 --stale 1 --timeout 60 2> /tmp/service/err
grep '^tolvar-view: serving http://127.0.0.1:' /tmp/service/err
# OPC UA: the packaged bridge runs with the modules it came with, where its
# Node.js (20.19 or later) can be had; Debian 12's is 18, and apt refuses it.
if apt-get install -y ./tolvar-opcua-bridge_*.deb; then
  sh /tmp/bridge-starts.sh /usr/bin/tolvar-view
else
  apt-cache policy nodejs
fi

apt-get install -y \$(ls ./*.deb | grep -v tolvar-opcua-bridge_) g++ cmake make pkg-config
cmake -S /tmp/consumer -B /tmp/consumer-build -DCMAKE_BUILD_TYPE=Release
cmake --build /tmp/consumer-build
for program in consumer-indicator consumer-widget consumer-clash; do /tmp/consumer-build/\$program; done
c++ -std=c++20 -fPIC /tmp/consumer/widget.cpp \$(pkg-config --cflags --libs tolvar) -o /tmp/pkg-config-consumer
/tmp/pkg-config-consumer
c++ -std=c++20 -fPIC /tmp/consumer/indicator.cpp \$(pkg-config --cflags --libs tolvar-compat) -o /tmp/pkg-config-port
/tmp/pkg-config-port
SCRIPT

mmdebstrap --variant=apt --skip=essential/unlink,cleanup/apt/lists,cleanup/tmp \
  --setup-hook='mkdir -p "$1"/var/cache/apt/archives/' \
  --setup-hook="sync-in $cache /var/cache/apt/archives/" \
  --customize-hook="copy-in $debs /tmp" \
  --customize-hook="copy-in $consumer /tmp" \
  --customize-hook="copy-in $debs/../in-root.sh /tmp" \
  --customize-hook="copy-in $(dirname "$(realpath "$0")")/bridge-starts.sh /tmp" \
  --customize-hook='chroot "$1" sh /tmp/in-root.sh' \
  --customize-hook="sync-out /var/cache/apt/archives $cache" \
  bookworm "$root"
