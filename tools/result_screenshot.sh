#!/usr/bin/env bash
# Saves pictures of the result page (a deleted file selected) and of the
# copy-progress dialog, shown under Xvfb over a generated result.
#   tools/result_screenshot.sh [output folder]   (default: build/screenshots)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$here/build/screenshots}
screen=${VELM_SCREEN:-1280x1024x24}
command -v xvfb-run >/dev/null || { echo "xvfb-run is missing: apt-get install xvfb xauth" >&2; exit 1; }
if [ ! -f "$here/build/build.ninja" ]; then
  cmake -S "$here" -B "$here/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$here/build" --target velm_result_screenshot
mkdir -p "$out"
config=$(mktemp -d)
trap 'rm -rf "$config"' EXIT
VELM_CONFIG_DIR=$config QT_QPA_PLATFORM=xcb \
  xvfb-run -a -s "-screen 0 $screen -dpi 96" "$here/build/tools/result_screenshot/velm_result_screenshot" "$out"
