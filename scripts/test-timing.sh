# Sourced by the scripts of the test run: the bounds of testing/TestTiming.h for shell code, scaled like the
# tests' own (QP_TEST_SLOWDOWN, else 1 + QP_TEST_LOAD).
#   qp_measure_slowdown    prints how many times longer than its CPU time a busy step takes on this
#                          process's CPUs now (the run's own busy loops and whatever else shares them)
#   qp_program_seconds     prints ctest's limit on one test program, in seconds, for this run (wall time:
#                          kProgramWallMargin times the scaled kProgramSeconds)
qp_timing_header="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/testing/TestTiming.h"

qp_measure_slowdown() {
  # A step of about a third of a CPU-second; the scheduler's own count of the time it ran and the time it
  # was kept waiting for a CPU (no clock of ours is read, so a slow machine cannot skew the count).
  bash -c 'for ((i = 0; i < 200000; i++)); do :; done; cat /proc/$$/schedstat' 2>/dev/null |
    awk '$1 > 0 { printf "%.1f\n", ($1 + $2) / $1; ok = 1 } END { if (!ok) print "1.0" }'
}

qp_load_factor() {
  if [ -n "${QP_TEST_SLOWDOWN:-}" ]; then
    echo "$QP_TEST_SLOWDOWN"
  else
    echo $((1 + ${QP_TEST_LOAD:-0}))
  fi
}

qp_program_seconds() {
  local base margin
  base=$(sed -n 's/.*constexpr int kProgramSeconds = \([0-9]*\);.*/\1/p' "$qp_timing_header")
  margin=$(sed -n 's/.*constexpr int kProgramWallMargin = \([0-9]*\);.*/\1/p' "$qp_timing_header")
  awk -v b="$base" -v f="$(qp_load_factor)" -v m="$margin" \
    'BEGIN { v = b * f; printf "%d\n", ((v == int(v)) ? v : int(v) + 1) * m }'
}
