#!/bin/bash
# Instructions per call on the stack's worker thread, the engine's (engine_call_bench) against the stack's
# alone (call_bench): each program runs under callgrind with LOW and HIGH calls (default 200 and 1000,
# without SIPp's own run), and (HIGH - LOW) / (HIGH - LOW calls) leaves out start-up and shut-down.
# Instruction counts do not depend on the machine's load; the ratio's limit is 1.25.
#   bench/engine_call_bench_callgrind.sh BUILD_DIR [LOW HIGH]
set -euo pipefail
build=${1:?build folder}
low=${2:-200}
high=${3:-1000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Total instructions of the thread that ran libre's loop.
worker_instructions() {
    local program=$1 calls=$2 out=$work/$1.$2
    mkdir -p "$out"
    QP_BENCH_NO_SIPP=1 QP_BENCH_CALLS=$calls valgrind --tool=callgrind --separate-threads=yes \
        --callgrind-out-file="$out/cg.%p" "$build/bench/$program" >"$out/log" 2>&1
    grep -l "re_main" "$out"/cg.*-* | head -1 | xargs grep -m1 "^summary:" | awk '{print $2}'
}

declare -A per_call
for program in engine_call_bench call_bench; do
    a=$(worker_instructions "$program" "$low")
    b=$(worker_instructions "$program" "$high")
    per_call[$program]=$(((b - a) / (high - low)))
    echo "$program: ${per_call[$program]} instructions per call"
done
echo "ratio: $(echo "scale=3; ${per_call[engine_call_bench]} / ${per_call[call_bench]}" | bc)"
