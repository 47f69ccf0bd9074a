#!/usr/bin/env bash
# Runs the tests of the build tree: every one, or those the further ctest
# arguments select (e.g. -L unit); tests that need a real X display start
# their own Xvfb.
set -euo pipefail
build=${1:-build}
shift || true
export QT_QPA_PLATFORM=offscreen
cd "$build"
ctest --output-on-failure --timeout 600 -j2 "$@"
