#!/usr/bin/env bash
# Runs every test of the build tree; tests that need a real X display start
# their own Xvfb.
set -euo pipefail
build=${1:-build}
export QT_QPA_PLATFORM=offscreen
cd "$build"
ctest --output-on-failure --timeout 600 -j2
