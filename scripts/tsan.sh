#!/usr/bin/env bash
# Builds the threaded test suites with ThreadSanitizer in their own build folder and runs them against QtCore
# and QtNetwork built with ThreadSanitizer too (scripts/tsan-qt.sh, cached outside the clone): the runtime sees
# Qt's own locks and atomics, so every report counts, and what is left of Qt's own is suppressed by name
# (testing/tsan.supp).
# Exit status: non-zero when a build fails, a test fails or ThreadSanitizer reports anything.
#   scripts/tsan.sh [suite...]      (default: every suite below)
# BUILD_DIR (default build-tsan) and JOBS (default nproc) as in test.sh; PLANTED_RUNS (default 1) runs the
# planted races that many times, each must be reported every time. TSAN_LOGS (default BUILD_DIR/tsan-logs) is
# where the reports go: runs side by side over one build each need their own.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# Absolute: the suites run from inside it and write their reports there.
build="$(realpath -m "${BUILD_DIR:-$here/build-tsan}")"
jobs="${JOBS:-$(nproc)}"

# suite → its binary and the tests left out (a gtest negative filter), with the reason.
declare -A binary=(
  [engine_tests]=engine/engine_tests
  [stack_media_tests]=stack/media/tests/stack_media_tests
  [stack_tests]=stack/tests/stack_tests
  [stack_call_tests]=stack/call/tests/stack_call_tests
  [tunnel_tests]=tunnel/tests/tunnel_tests
  [kelvo_tests]=app/kelvo/tests/kelvo_tests
  [tabs_tests]=app/tabs/tests/tabs_tests
  [lines_tests]=app/lines/tests/lines_tests
  [lines_sipp_tests]=app/lines/tests/lines_sipp_tests
  [chat_tests]=app/chat/tests/chat_tests
  [accounts_tests]=app/accounts/tests/accounts_tests
  [tsan_planted_tests]=testing/tsan_planted_tests
)
declare -A skip=(
  # The TLS tests make their certificates with the openssl tool, started by fork: ThreadSanitizer does not
  # allow that in a multi-threaded process and ends the whole run at the next new thread (with status 0).
  [kelvo_tests]='*Tls*:*RefusedCertificate*'
)
suites=("$@")
[ ${#suites[@]} -gt 0 ] ||
  suites=(tsan_planted_tests stack_tests stack_call_tests stack_media_tests engine_tests tunnel_tests kelvo_tests
    tabs_tests lines_tests lines_sipp_tests chat_tests accounts_tests)

# The build's own ccache keeps these objects apart from the normal build's (other flags, other keys), so a
# second run compiles only what changed. Benchmarks are not built. -O1 keeps the stacks of reports readable at
# a bearable speed. Test code (and the generated schema code) is compiled unoptimised, which costs the tests
# little time and the build a good part of its own; test code keeps the line tables (-g1), as its frames are
# in reports (the planted races' among them).
# Runs side by side configure and build one at a time.
mkdir -p "$build"
(
  flock 9
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQP_BUILD_BENCH=OFF -DQP_TSAN=ON \
    -DQP_TEST_CODE_FLAGS=-O0 -DQP_SCHEMA_CODE_FLAGS=-O0 \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
    -DCMAKE_CXX_FLAGS=-fsanitize=thread -DCMAKE_C_FLAGS=-fsanitize=thread \
    -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread >/dev/null
  cmake --build "$build" -j "$jobs" --target "${suites[@]}"
) 9>"$build/.tsan-build.lock"

# The instrumented Qt, built on the first run on a machine (scripts/test.sh starts that build early, at idle
# priority: this waits for it); every suite must load it, not the distribution's.
qtlib=$(bash "$here/scripts/tsan-qt.sh")
export LD_LIBRARY_PATH="$qtlib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
for s in "${suites[@]}"; do
  if ldd "$build/${binary[$s]}" | grep -E '^\s*libQt6(Core|Network)\.so\.6 ' | grep -vq " => $qtlib/"; then
    echo "$s does not load Qt's instrumented libraries from $qtlib:" >&2
    ldd "$build/${binary[$s]}" | grep libQt6 >&2
    exit 1
  fi
done

export QT_QPA_PLATFORM=offscreen
logs="$(realpath -m "${TSAN_LOGS:-$build/tsan-logs}")"
mkdir -p "$logs"
# exitcode=0: reports are counted from the files, so a test's own exit status tells whether it passed.
tsan_options() {
  echo "suppressions=$here/testing/tsan.supp second_deadlock_stack=1 history_size=7 exitcode=0 log_path=$1" \
    "${TSAN_OPTIONS:-}"
}
# Prints how many reports the files given (one per process) hold, and with a pattern (a regular expression
# over a report's text) how many of them match it.
count_reports() {
  local prefix="$1" pattern="${2:-}"
  python3 - "$pattern" "$prefix".* <<'EOF_PY'
import re, sys
pattern = re.compile(sys.argv[1]) if sys.argv[1] else None
reports = matching = 0
for path in sys.argv[2:]:
    try:
        text = open(path, errors="replace").read()
    except FileNotFoundError:
        continue
    for report in re.split(r"^==================\n", text, flags=re.M):
        if "WARNING: ThreadSanitizer:" in report:
            reports += 1
            matching += bool(pattern is None or pattern.search(report))
print(reports, matching)
EOF_PY
}
failed=()
for s in "${suites[@]}"; do
  if [ "$s" = tsan_planted_tests ]; then
    # The opposite check: every planted race must be reported, each test in a process of its own.
    start=$SECONDS
    tests=$(cd "$build" && "./${binary[$s]}" --gtest_list_tests |
      awk '/^[^ ]/ {suite = $1} /^  / {print suite $1}')
    total=0
    seen=0
    failedPlanted=0
    for run in $(seq "${PLANTED_RUNS:-1}"); do
      for t in $tests; do
        rm -f "$logs/planted-$t".*
        status=0
        (cd "$build" && TSAN_OPTIONS="$(tsan_options "$logs/planted-$t")" "./${binary[$s]}" --gtest_filter="$t") \
          >"$logs/planted-$t.log" 2>&1 || status=$?
        total=$((total + 1))
        # A planted test may name what its own report holds ("planted report: PATTERN"): then only such a
        # report of ours counts, not another race its process happened to show.
        expect=$(sed -n 's/^planted report: //p' "$logs/planted-$t.log" | head -n 1)
        read -r _ ours < <(count_reports "$logs/planted-$t" "$expect")
        # A planted test that failed (its race not played out, a wait that ran out) says nothing about
        # the suppressions: it is a failure of its own, not a missed race.
        if [ "$status" -ne 0 ] || ! grep -q '^\[  PASSED  \] 1 test' "$logs/planted-$t.log"; then
          failedPlanted=$((failedPlanted + 1))
          echo "  planted test failed (exit $status): $t (run $run), $logs/planted-$t.log"
        elif [ "$ours" -gt 0 ]; then
          seen=$((seen + 1))
        else
          echo "  planted race not reported: $t (run $run)"
        fi
      done
    done
    echo "$s: $seen of $total planted races reported, $failedPlanted planted test(s) failed," \
      "$((SECONDS - start)) s ($logs/planted-*)"
    [ "$total" -gt 0 ] && [ "$seen" -eq "$total" ] || failed+=("$s")
    continue
  fi
  filter="*"
  [ -n "${skip[$s]:-}" ] && filter="*-${skip[$s]}"
  log="$logs/$s.log"
  start=$SECONDS
  # Reports go to files of their own, one per process, so that those of the programs a test starts (built
  # here too) are counted as well. halt_on_error stays off: one run lists every race.
  rm -f "$logs/$s".tsan.*
  status=0
  (cd "$build" && TSAN_OPTIONS="$(tsan_options "$logs/$s.tsan")" "./${binary[$s]}" --gtest_filter="$filter") \
    >"$log" 2>&1 || status=$?
  # A run that ends early (the runtime gives up, a test calls exit) may still exit 0: every selected test
  # must have run.
  expected=$(cd "$build" && "./${binary[$s]}" --gtest_filter="$filter" --gtest_list_tests 2>/dev/null |
    grep '^  ' | grep -vc '^  DISABLED_' || true)
  ran=$(sed -n 's/^\[==========\] \([0-9]*\) tests\? from .* ran\..*/\1/p' "$log")
  read -r reports _ < <(count_reports "$logs/$s.tsan")
  echo "$s: exit $status, ${ran:-0} of $expected tests run, $reports ThreadSanitizer report(s)," \
    "$((SECONDS - start)) s ($log, $logs/$s.tsan.*)"
  if [ "$status" -ne 0 ] || [ "${ran:-0}" != "$expected" ] || [ "$reports" -ne 0 ]; then
    failed+=("$s")
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "failed: ${failed[*]}"
  exit 1
fi
echo "ThreadSanitizer: clean"
