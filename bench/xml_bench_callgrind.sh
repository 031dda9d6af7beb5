#!/bin/bash
# Instructions per read of one xml_bench row: the shape and the plain document of the same size at 100 KB,
# 1 MB and 8 MB, each child of one repetition under callgrind, with the bench's two ratios (the worst size
# against plain, and the cost per byte at 8 MB against that at 100 KB). Instruction counts do not depend on
# the machine's load, unlike the bench's milliseconds; they leave out what memory costs (page faults, cache
# misses), which the bench's CPU time holds.
#   bench/xml_bench_callgrind.sh BUILD_DIR ENTRY SHAPE        e.g. build settings wide
set -euo pipefail
build=${1:?build folder}
entry=${2:?entry, e.g. settings}
shape=${3:?shape, e.g. wide}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Only the measured reads are counted (not the unmeasured first reads of each child, nor what a child's counts
# would otherwise start from: its parent's at the fork).
XML_BENCH_REPS=1 XML_BENCH_CAP_S=3600 XML_BENCH_ENTRY=$entry valgrind --tool=callgrind --collect-atstart=no \
    --toggle-collect='(anonymous namespace)::measuredRead(*' --callgrind-out-file="$work/cg.%p" "$build/bench/xml_bench" --benchmark_filter="^$entry/$shape/" \
    >"$work/log" 2>&1 &
parent=$!
wait "$parent" || true
# The children in the order they ended, which is the bench's: shape then plain at each size in turn (the
# first repetition runs the shape first); each ran the measured read 20, 5 and 1 times.
mapfile -t children < <(ls -tr "$work"/cg.* | grep -v "cg.$parent\$")
if [ ${#children[@]} -ne 6 ]; then
    echo "expected 6 children, found ${#children[@]}; see the log:" >&2
    cat "$work/log" >&2
    exit 1
fi
runs=(20 5 1)
sizes=(100000 1000000 8000000)
names=(100k 1m 8m)
declare -a own plain
measured() {
    grep -m1 "^summary:" "$1" | awk '{print $2}'
}
for s in 0 1 2; do
    own[s]=$(($(measured "${children[2 * s]}") / runs[s]))
    plain[s]=$(($(measured "${children[2 * s + 1]}") / runs[s]))
    echo "$entry/$shape ${names[s]}: $((own[s])) instructions per read, plain $((plain[s])), ratio" \
        "$(echo "scale=2; ${own[s]} / ${plain[s]}" | bc)"
done
echo "$entry/$shape growth: $(echo "scale=2; (${own[2]} / ${sizes[2]}) / (${own[0]} / ${sizes[0]})" | bc -l)"
echo "$entry/$shape plain growth: $(echo "scale=2; (${plain[2]} / ${sizes[2]}) / (${plain[0]} / ${sizes[0]})" | bc -l)"
if [ -n "${KEEP:-}" ]; then
    mkdir -p "$KEEP"
    for i in 0 1 2 3 4 5; do cp "${children[i]}" "$KEEP/child$i.cg"; done
fi
