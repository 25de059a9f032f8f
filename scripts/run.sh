#!/usr/bin/env bash
# Installs what Velm needs, builds it and starts it.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/install-deps.sh" run
cmake -S "$here" -B "$here/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELM_BUILD_BENCH=OFF
cmake --build "$here/build" --target velm
exec "$here/build/app/velm" "$@"
