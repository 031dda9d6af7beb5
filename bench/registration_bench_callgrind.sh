#!/bin/bash
# Instructions per line registration on the stack's worker thread, the engine's path against the stack's own
# (registration_bench with QP_BENCH_PATH=engine or stack): each path runs under callgrind with 1 and 15
# lines, and the difference over 14 lines and the benchmark's 20 rounds leaves out start-up and shut-down.
# Instruction counts do not depend on the machine's load, unlike the benchmark's milliseconds.
#   bench/registration_bench_callgrind.sh BUILD_DIR
set -euo pipefail
build=${1:?build folder}
rounds=20
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Total instructions of the thread that ran libre's loop.
worker_instructions() {
    local path=$1 lines=$2 out=$work/$1.$2
    mkdir -p "$out"
    QP_BENCH_PATH=$path valgrind --tool=callgrind --separate-threads=yes --callgrind-out-file="$out/cg.%p" \
        "$build/bench/registration_bench" --benchmark_filter="Registration/$lines/" >"$out/log" 2>&1
    grep -l "re_main" "$out"/cg.*-* | head -1 | xargs grep -m1 "^summary:" | awk '{print $2}'
}

declare -A per_line
for path in engine stack; do
    a=$(worker_instructions "$path" 1)
    b=$(worker_instructions "$path" 15)
    per_line[$path]=$(((b - a) / (14 * rounds)))
    echo "$path: ${per_line[$path]} instructions per line registered and withdrawn"
done
echo "ratio: $(echo "scale=3; ${per_line[engine]} / ${per_line[stack]}" | bc)"
