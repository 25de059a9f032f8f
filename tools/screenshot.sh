#!/usr/bin/env bash
# Starts Velm's main dialog under Xvfb and saves screenshots of it and of the
# about box as PNG files.
#   tools/screenshot.sh [output folder]   (default: build/screenshots)
# Builds velm_screenshot in build/ first when needed. Set VELM_SCREEN to
# change the virtual screen (default 1280x1024x24).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$here/build/screenshots}
screen=${VELM_SCREEN:-1280x1024x24}
command -v xvfb-run >/dev/null || { echo "xvfb-run is missing: apt-get install xvfb xauth" >&2; exit 1; }
if [ ! -f "$here/build/build.ninja" ]; then
  cmake -S "$here" -B "$here/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$here/build" --target velm_screenshot velm_result_screenshot
mkdir -p "$out"
# Every run gets its own settings folder, so the user's own are not read.
config=$(mktemp -d)
trap 'rm -rf "$config"' EXIT
VELM_CONFIG_DIR=$config QT_QPA_PLATFORM=xcb \
  xvfb-run -a -s "-screen 0 $screen -dpi 96" "$here/build/tools/screenshot/velm_screenshot" "$out"
VELM_CONFIG_DIR=$config QT_QPA_PLATFORM=xcb \
  xvfb-run -a -s "-screen 0 $screen -dpi 96" "$here/build/tools/result_screenshot/velm_result_screenshot" "$out"
