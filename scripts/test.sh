#!/usr/bin/env bash
# Installs what is needed, builds QorPhone with its tests and runs them, then the data-race run (scripts/tsan.sh).
# Exit status: non-zero when a test fails or the data-race run finds anything.
#   QP_TEST_LOAD=N   N busy loops per core this run may use (its CPU affinity), from the tests' start to the
#                    script's end: the tests must pass on a busy machine. Every bound of the tests is scaled
#                    for that load (testing/TestTiming.h), or for more when a busy step measured then is
#                    slower still (QP_TEST_SLOWDOWN, exported to the tests).
#   QP_TEST_USER=U   started as root: installs as root, then builds and tests as the ordinary user U (made
#                    when missing; the source tree is given to U, so use a clone of your own).
#   CI               set by default here (setup.sh installs every peer the tests start): a test skipped for a
#                    reason not on testing/RunChecks.cpp's allow-list fails its program; the allowed skips
#                    are listed at the end.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$here/build}"
jobs="${JOBS:-$(nproc)}"
export CI="${CI-1}"

if [ "${QP_TEST_SETUP_DONE:-0}" != 1 ]; then
  bash "$here/scripts/setup.sh"
fi
if [ -n "${QP_TEST_USER:-}" ] && [ "$(id -u)" = 0 ]; then
  user="$QP_TEST_USER"
  id -u "$user" >/dev/null 2>&1 || useradd --create-home --shell /bin/bash "$user"
  # The user owns the tree and its builds; every folder above it must let them through.
  chown -R "$user:" "$here"
  mkdir -p "$build" "$build-tsan"
  chown -R "$user:" "$build" "$build-tsan"
  home="$(getent passwd "$user" | cut -d: -f6)"
  echo "test.sh: building and testing as $user"
  exec setpriv --reuid="$user" --regid="$(id -g "$user")" --init-groups --reset-env \
    env PATH="$PATH" HOME="$home" USER="$user" LOGNAME="$user" SHELL=/bin/bash LANG="${LANG:-C.UTF-8}" \
    CI="$CI" BUILD_DIR="$build" JOBS="$jobs" BUILD_TYPE="${BUILD_TYPE:-}" QP_TSAN="${QP_TSAN:-1}" \
    QP_TEST_LOAD="${QP_TEST_LOAD:-0}" PLANTED_RUNS="${PLANTED_RUNS:-1}" QP_TEST_SETUP_DONE=1 \
    bash "$here/scripts/test.sh"
fi

# The data-race run's QtCore and QtNetwork, built with ThreadSanitizer once per machine (scripts/tsan-qt.sh,
# about 19 CPU-minutes cold): started now at idle priority, it takes only what the build and the tests leave
# idle, and is stopped before the data-race run, which carries it on at normal priority.
qt_build=
stop_qt_build() {
  if [ -n "$qt_build" ]; then
    kill -TERM -- "-$qt_build" 2>/dev/null || true
    wait "$qt_build" 2>/dev/null || true
    qt_build=
  fi
}
trap stop_qt_build EXIT
if [ "${QP_TSAN:-1}" != 0 ]; then
  mkdir -p "$build-tsan"
  # A process group of its own, to stop it whole, in this session: a new session would be scheduled as a
  # group of its own beside this one (the kernel's autogroups), and take half the CPU whatever its priority.
  set -m
  chrt --idle 0 bash "$here/scripts/tsan-qt.sh" >"$build-tsan/tsan-qt.log" 2>&1 &
  qt_build=$!
  set +m
fi

# Line tables only (-g1): backtraces keep their file and line at a fraction of full debug information's build time.
# The benchmarks are compiled, unoptimised, only to check that they build: their figures come from a build of
# their own (see README.md). The generated schema code takes -O1: at -O2 it alone costs half a CPU-minute.
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" -DQP_BUILD_BENCH=ON \
  -DQP_BENCH_CODE_FLAGS="-O0;-g0" -DQP_SCHEMA_CODE_FLAGS=-O1 \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
cmake --build "$build" -j "$jobs"

# The busy loops share the run's cores (they inherit its affinity) and end with the script, however it ends.
load=()
stop_load() {
  [ ${#load[@]} -eq 0 ] || kill "${load[@]}" 2>/dev/null || true
  stop_qt_build
}
trap stop_load EXIT
if [ "${QP_TEST_LOAD:-0}" -gt 0 ]; then
  for _ in $(seq $((QP_TEST_LOAD * $(nproc)))); do
    (trap - EXIT; while :; do :; done) &
    load+=($!)
  done
  echo "test.sh: ${#load[@]} busy loops on $(nproc) core(s)"
fi

# Every bound of the tests (testing/TestTiming.h) and ctest's limits are scaled for the load the run is
# under: the busy loops asked for, or more when the machine's other work shares these cores too (measured
# once the loops run).
. "$here/scripts/test-timing.sh"
export QP_TEST_LOAD="${QP_TEST_LOAD:-0}"
measured=$(qp_measure_slowdown)
QP_TEST_SLOWDOWN=$(awk -v m="$measured" -v l="$QP_TEST_LOAD" 'BEGIN { f = 1 + l; print (m > f) ? m : f }')
export QP_TEST_SLOWDOWN
echo "test.sh: bounds scaled by $QP_TEST_SLOWDOWN (a busy step took $measured times its CPU time)"

export QT_QPA_PLATFORM=offscreen
status=0
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout "$(qp_program_seconds)" || status=$?
# The threaded suites again under ThreadSanitizer, in a build folder of their own (QP_TSAN=0 leaves them out).
stop_qt_build
if [ "${QP_TSAN:-1}" != 0 ]; then
  BUILD_DIR="$build-tsan" JOBS="$jobs" bash "$here/scripts/tsan.sh" || status=$?
fi
# A skip for a reason a runner may lack passes, but is told: each test program lists its allowed skips
# ("[ ALLOWED SKIP ] Suite.Case: reason", testing/RunChecks.cpp), which ctest and the data-race run keep (the
# run checks' own probe skips on purpose).
skips=$(cat "$build/Testing/Temporary/LastTest.log" "$build-tsan/tsan-logs/"*.log 2>/dev/null |
  sed -n 's/^\[ ALLOWED SKIP \] //p' | grep -v '^RunChecksProbe\.' | sort -u || true)
if [ -n "$skips" ]; then
  echo "test.sh: $(printf '%s\n' "$skips" | wc -l) test(s) skipped for a reason the runner gave:"
  printf '  %s\n' "$skips"
else
  echo "test.sh: no test skipped for a reason of the runner's"
fi
exit "$status"
