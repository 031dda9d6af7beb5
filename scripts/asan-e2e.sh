#!/usr/bin/env bash
# Builds the program and end-to-end programs with AddressSanitizer in their own build folder and runs each
# of their test cases RUNS times, every case in a process of its own, to catch a rare use after free of the
# running program (which a loaded machine brings out). Not part of test.sh.
# Exit status: non-zero when a build fails, a case fails or AddressSanitizer reports anything.
#   scripts/asan-e2e.sh [program[:gtest-filter]...]
# Default: the quit cases and the tour. BUILD_DIR (default build-asan), JOBS (default nproc), RUNS (default 10),
# ASAN_LOGS (default BUILD_DIR/asan-logs: each case's output and every report, one file per process),
# QP_TEST_SLOWDOWN (default 2: the bounds of testing/TestTiming.h stretched for the sanitizer).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(realpath -m "${BUILD_DIR:-$here/build-asan}")"
jobs="${JOBS:-$(nproc)}"
runs="${RUNS:-10}"
logs="$(realpath -m "${ASAN_LOGS:-$build/asan-logs}")"
programs=("$@")
[ ${#programs[@]} -gt 0 ] || programs=('app_e2e_quit:*E2eQuit.*' app_e2e_tour)

# -O1 keeps the reports' stacks readable; the program's own code keeps the build type's other choices.
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQP_BUILD_BENCH=OFF \
  -DQP_TEST_CODE_FLAGS=-O0 -DQP_SCHEMA_CODE_FLAGS=-O0 \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
  "-DCMAKE_CXX_FLAGS=-fsanitize=address -fno-omit-frame-pointer" \
  "-DCMAKE_C_FLAGS=-fsanitize=address -fno-omit-frame-pointer" \
  -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=address -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=address >/dev/null
targets=(qorphone)
for p in "${programs[@]}"; do targets+=("${p%%:*}_tests"); done
cmake --build "$build" -j "$jobs" --target "${targets[@]}"

mkdir -p "$logs"
rm -f "$logs"/asan.* "$logs"/*.out
export QT_QPA_PLATFORM=offscreen
# The harness hands its environment to the program, so the program's reports land here too. Leaks at exit
# are not what this looks for.
export ASAN_OPTIONS="detect_leaks=0:log_path=$logs/asan:${ASAN_OPTIONS:-}"
# The sanitizer's own share of the slowdown (about twice), unless the caller sets it for the machine's load.
export QP_TEST_SLOWDOWN="${QP_TEST_SLOWDOWN:-2}"
failed=0
cases=0
for run in $(seq "$runs"); do
  for p in "${programs[@]}"; do
    exe="$build/app/main/tests/${p%%:*}_tests"
    filter="*"
    [[ "$p" == *:* ]] && filter="${p#*:}"
    for t in $("$exe" --gtest_filter="$filter" --gtest_list_tests 2>/dev/null | awk '/^[^ ]/ {s = $1} /^  / {print s $1}'); do
      out="$logs/$run-$(echo "$t" | tr '/' '_').out"
      cases=$((cases + 1))
      if ! "$exe" --gtest_filter="$t" >"$out" 2>&1; then
        failed=$((failed + 1))
        echo "run $run: $t failed ($out)"
      fi
    done
  done
done
reports=$(cat "$logs"/asan.* 2>/dev/null | grep -c '^==[0-9]*==ERROR: AddressSanitizer' || true)
echo "AddressSanitizer end to end: $cases cases, $failed failed, $reports report(s) ($logs)"
[ "$failed" -eq 0 ] && [ "$reports" -eq 0 ]
