#!/usr/bin/env bash
# Installs what is needed, builds QorPhone with its tests and runs them, then the data-race run (scripts/tsan.sh).
# Exit status: non-zero when a test fails or the data-race run finds anything.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$here/build}"
jobs="${JOBS:-$(nproc)}"

bash "$here/scripts/setup.sh"
# Line tables only (-g1): backtraces keep their file and line at a fraction of full debug information's build time.
# The benchmarks are compiled, unoptimised, only to check that they build: their figures come from a build of
# their own (see README.md). The generated schema code takes -O1: at -O2 it alone costs half a CPU-minute.
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" -DQP_BUILD_BENCH=ON \
  -DQP_BENCH_CODE_FLAGS="-O0;-g0" -DQP_SCHEMA_CODE_FLAGS=-O1 \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
cmake --build "$build" -j "$jobs"
export QT_QPA_PLATFORM=offscreen
status=0
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 300 || status=$?
# The threaded suites again under ThreadSanitizer, in a build folder of their own (QP_TSAN=0 leaves them out).
if [ "${QP_TSAN:-1}" != 0 ]; then
  BUILD_DIR="$build-tsan" JOBS="$jobs" bash "$here/scripts/tsan.sh" || status=$?
fi
exit "$status"
