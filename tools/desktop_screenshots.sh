#!/usr/bin/env bash
# Takes the desktop application's screenshots (docs/screenshots) in a real X server: Xvfb with
# the openbox window manager, so that the pictures show the windows as a user sees them, frames
# and pop-up lists included. Needs xvfb and openbox (apt-get install xvfb openbox) and a build
# folder with vexilla and vexilla-gui-screenshots.
# Usage: tools/desktop_screenshots.sh [BUILD_FOLDER [OUTPUT_FOLDER]]
set -euo pipefail
repository=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$repository/build}
out=${2:-$repository/docs/screenshots}
ninja -C "$build" vexilla vexilla-gui-screenshots >/dev/null

display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $wm $xvfb 2>/dev/null || true' EXIT
wm=
for _ in $(seq 50); do
  DISPLAY=$display xdpyinfo >/dev/null 2>&1 && break
  sleep 0.1
done
DISPLAY=$display openbox >/dev/null 2>&1 &
wm=$!
sleep 1
DISPLAY=$display QT_QPA_PLATFORM=xcb \
  "$build/src/ui/vexilla-gui-screenshots" "$repository" "$out" "$build/src/cli/vexilla"
