#!/usr/bin/env bash
# Installs what is needed, builds the QorPhone program alone (no tests, no benchmarks) and starts it;
# arguments go to the program (e.g. tel:123 or a .qorconfig file). The data folder is $QORPHONE_DATA_DIR, or
# else $XDG_DATA_HOME/QorPhone (~/.local/share/QorPhone).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$here/build-run}"

bash "$here/scripts/setup.sh"
# Line tables only (-g1), as for the tests: backtraces keep their file and line at a fraction of the build time.
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" \
  -DQP_BUILD_TESTS=OFF -DQP_BUILD_BENCH=OFF \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
cmake --build "$build" -j "${JOBS:-$(nproc)}" --target qorphone
exec "$build/app/main/qorphone" "$@"
