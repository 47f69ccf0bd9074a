#!/usr/bin/env bash
# Installs, only when missing, every Debian package the build, the tests, the tools
# and the demo need. Runs apt-get through sudo when not root.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools libgl-dev
  qt6-tools-dev qt6-tools-dev-tools qt6-l10n-tools dpkg-dev
  libasound2-dev alsa-utils
  fonts-wine fontconfig libfontconfig-dev
  debhelper lintian help2man mmdebstrap appstream desktop-file-utils systemd
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth x11-utils xdotool imagemagick openbox
  sox
  clang libclang-rt-14-dev
  libqcustomplot-dev libqcustomplot2.1-qt6 qt6-charts-dev libqt6opengl6-dev python3
  locales
  mosquitto mosquitto-clients libmosquitto-dev qt6-serialbus-dev openssl iproute2
  nats-server prometheus prometheus-cpp-dev influxdb
  protobuf-compiler libprotobuf-dev zlib1g-dev
  python3-pymodbus python3-serial python3-serial-asyncio
  qt6-websockets-dev libhttp-parser-dev libwslay-dev libssl-dev python3-websockets chromium
  nodejs
  libcsv-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  echo "setup-deps: installing ${missing[*]}"
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
  # The tests start their own servers on free ports of 127.0.0.1; the system
  # services Debian starts with these packages are not theirs to leave running.
  for p in "${missing[@]}"; do
    case "$p" in
      prometheus|nats-server|influxdb)
        if command -v systemctl >/dev/null && [ -d /run/systemd/system ]; then
          $sudo systemctl disable --now "$p" >/dev/null 2>&1 || true
        fi ;;
    esac
  done
fi

# Locales for the number-format checks (decimal comma vs point).
if command -v locale >/dev/null && ! locale -a 2>/dev/null | grep -qi '^ru_RU\.utf8$'; then
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  if [ -f /etc/locale.gen ]; then
    $sudo sed -i -E 's/^# *(ru_RU\.UTF-8 UTF-8)/\1/; s/^# *(en_US\.UTF-8 UTF-8)/\1/' /etc/locale.gen
    $sudo locale-gen >/dev/null || true
  fi
fi

# The Node.js modules, exactly as their lock files pin them, each folder's
# beside its program: the OPC UA bridge's (node-opcua's client; with them, as
# development modules, the whole of node-opcua, for the test server and the
# speed check; an installed bridge takes only the client's), and the
# reference Sparkplug B edge node's (sparkplug-client, a publisher in the
# Sparkplug checks; its install scripts are not needed). Each is skipped when
# its lock file is already installed.
root="$(cd "$(dirname "$0")/.." && pwd)"
npm_folders=("$root/apps/tolvar-view/sources/opcua/bridge" "$root/tests/view/sources/sparkplug/reference-node")
if ! command -v npm >/dev/null; then
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends npm
fi
for folder in "${npm_folders[@]}"; do
  [ -f "$folder/package-lock.json" ] || continue
  stamp="$folder/node_modules/.installed-lock"
  if ! cmp -s "$folder/package-lock.json" "$stamp"; then
    echo "setup-deps: installing the Node.js modules of ${folder#"$root"/}"
    scripts=()
    case $folder in */reference-node) scripts=(--ignore-scripts) ;; esac
    (cd "$folder" && npm ci --no-audit --no-fund "${scripts[@]}")
    cp "$folder/package-lock.json" "$stamp"
  fi
done
