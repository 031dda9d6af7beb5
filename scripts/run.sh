#!/usr/bin/env bash
# Installs what is needed, builds QorPhone and starts it; arguments go to the program (e.g. tel:123).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$here/build}"

bash "$here/scripts/setup.sh"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}"
cmake --build "$build" -j "${JOBS:-$(nproc)}" --target qorphone
exec "$build/app/main/qorphone" "$@"
