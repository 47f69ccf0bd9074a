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
  mosquitto mosquitto-clients libmosquitto-dev qt6-serialbus-dev openssl
  protobuf-compiler libprotobuf-dev
  python3-pymodbus python3-serial python3-serial-asyncio
  qt6-httpserver-dev qt6-websockets-dev python3-websockets chromium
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

# The OPC UA bridge's modules (node-opcua), exactly as its lock file pins them,
# beside the bridge. Skipped when that lock file is already installed.
bridge="$(cd "$(dirname "$0")/.." && pwd)/apps/tolvar-view/sources/opcua/bridge"
if [ -f "$bridge/package-lock.json" ]; then
  if ! command -v npm >/dev/null; then
    sudo=""
    if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends npm
  fi
  stamp="$bridge/node_modules/.installed-lock"
  if ! cmp -s "$bridge/package-lock.json" "$stamp"; then
    echo "setup-deps: installing the OPC UA bridge's modules"
    (cd "$bridge" && npm ci --omit=dev --no-audit --no-fund)
    cp "$bridge/package-lock.json" "$stamp"
  fi
fi
