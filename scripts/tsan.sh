#!/usr/bin/env bash
# Builds the threaded test suites with ThreadSanitizer in their own build folder and runs them.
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
# in reports (the planted races' among them). QP_TSAN lets the Qt test mains order Qt's hand-overs between
# threads for ThreadSanitizer.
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

export QT_QPA_PLATFORM=offscreen
logs="$(realpath -m "${TSAN_LOGS:-$build/tsan-logs}")"
mkdir -p "$logs"
rm -f "$logs/not-ours.log"
# exitcode=0: reports are counted from the files, so a test's own exit status tells whether it passed.
tsan_options() {
  echo "suppressions=$here/testing/tsan.supp second_deadlock_stack=1 history_size=7 exitcode=0 log_path=$1" \
    "${TSAN_OPTIONS:-}"
}
# Prints "<reports> <ours> <set apart beside a lost stack> <ours beside a lost stack>":
# testing/tsan/qt_own_races.py sets apart reports in which no function of ours runs under Qt's accesses (Qt's
# own threads, Qt delivering an event: the test main's notify names it in the stack), listed in not-ours.log;
# a report whose partner's stack the runtime lost counts as ours unless the same process shows the same free
# of Qt's with both stacks, or the run (the files given with --evidence) as many of Qt's reads at that place.
count_reports() {
  local files=("$1".*)
  shift
  if [ -e "${files[0]}" ]; then
    python3 "$here/testing/tsan/qt_own_races.py" "$@" "${files[@]}" 2>>"$logs/not-ours.log"
  else
    echo "0 0 0 0"
  fi
}
failed=()
judged=()
declare -A outcome seconds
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
        read -r _ ours _ < <(count_reports "$logs/planted-$t" ${expect:+--expect "$expect"})
        # A planted test that failed (its race not played out, a wait that ran out) says nothing about
        # the glue: it is a failure of its own, not a missed race.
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
  # here too) are counted as well. halt_on_error stays off: one run lists every race. One run decides: a
  # report of ours beside a lost stack is not run again (a race of ours may show only now and then).
  rm -f "$logs/$s".tsan.* "$logs/first-$s".*
  status=0
  (cd "$build" && TSAN_OPTIONS="$(tsan_options "$logs/$s.tsan")" "./${binary[$s]}" --gtest_filter="$filter") \
    >"$log" 2>&1 || status=$?
  # A run that ends early (the runtime gives up, a test calls exit) may still exit 0: every selected test
  # must have run.
  expected=$(cd "$build" && "./${binary[$s]}" --gtest_filter="$filter" --gtest_list_tests 2>/dev/null |
    grep '^  ' | grep -vc '^  DISABLED_' || true)
  ran=$(sed -n 's/^\[==========\] \([0-9]*\) tests\? from .* ran\..*/\1/p' "$log")
  judged+=("$s")
  outcome[$s]="exit $status, ${ran:-0} of $expected tests run"
  seconds[$s]=$((SECONDS - start))
  if [ "$status" -ne 0 ] || [ "${ran:-0}" != "$expected" ]; then
    failed+=("$s")
  fi
done
# Judged once every suite has run: a partner lost beside one of Qt's pinned places may be explained by Qt's own
# reads there that another suite of this run showed with their stacks.
for s in "${judged[@]}"; do
  evidence=()
  for other in "${judged[@]}"; do
    if [ "$other" != "$s" ]; then
      for f in "$logs/$other".tsan.*; do
        [ -e "$f" ] && evidence+=(--evidence "$f")
      done
    fi
  done
  read -r all reports lost lostOurs < <(count_reports "$logs/$s.tsan" "${evidence[@]}")
  echo "$s: ${outcome[$s]}, $reports ThreadSanitizer report(s)" \
    "($lostOurs of them beside a lost stack; and $((all - reports)) with none of our code, $lost of them beside" \
    "a lost stack)," \
    "${seconds[$s]} s ($logs/$s.log, $logs/$s.tsan.*)"
  if [ "$reports" -ne 0 ] && [[ " ${failed[*]} " != *" $s "* ]]; then
    failed+=("$s")
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "failed: ${failed[*]}"
  exit 1
fi
echo "ThreadSanitizer: clean"
