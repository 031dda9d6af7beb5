#!/usr/bin/env bash
# scripts/fuzz.sh [TARGET|all|build|list] [SECONDS]
# Builds the harnesses in fuzz/ with clang, libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer (in
# build-fuzz/, apart from the normal build) and runs TARGET (or every harness, one after the other) for
# SECONDS each, 60 by default. Each run starts from the harness's seed corpus and keeps what it finds in
# build-fuzz/corpus/TARGET; a crash is written to fuzz/crashes/TARGET/ so the replay test keeps it.
# Environment: FUZZ_JOBS (parallel runs, default 1), FUZZ_CPUS (taskset list), BUILD_JOBS, FUZZ_BUILD_DIR,
# FUZZ_FLAGS (more libFuzzer options, e.g. "-fork=1 -ignore_crashes=1" to go on past a known crash),
# FUZZ_TIMEOUT (seconds one input may take, default 25: generous, since the machine may be shared), FUZZ_RSS_MB
# (the memory a run may use, default 2048). A cost fault is a finding with tight ones: FUZZ_TIMEOUT=2
# FUZZ_RSS_MB=512.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${FUZZ_BUILD_DIR:-$here/build-fuzz}"
what="${1:-all}"
seconds="${2:-60}"
jobs="${FUZZ_JOBS:-1}"
cpus="${FUZZ_CPUS:-}"

# The compilers and the sanitizer and libFuzzer runtimes: fuzzing only, so not in setup.sh.
need=()
command -v clang++-14 >/dev/null 2>&1 || need+=(clang-14)
compgen -G "/usr/lib/llvm-14/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a" >/dev/null || need+=(libclang-rt-14-dev)
if [ ${#need[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "fuzz: install ${need[*]} (apt-get install ${need[*]}), then run this again" >&2
    exit 1
  fi
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${need[@]}"
fi

# Every object is instrumented for coverage and checked; only the harnesses link libFuzzer itself.
flags="-O1 -gline-tables-only -fno-omit-frame-pointer -fsanitize=address,undefined -fno-sanitize=vptr"
flags+=" -fno-sanitize-recover=undefined -fsanitize=fuzzer-no-link"
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Fuzz -DCMAKE_C_COMPILER=clang-14 \
    -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_C_FLAGS_FUZZ="$flags" -DCMAKE_CXX_FLAGS_FUZZ="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS_FUZZ="-fsanitize=address,undefined" -DQP_FUZZ_ENGINE=libfuzzer \
    -DQP_BUILD_TESTS=OFF -DQP_BUILD_BENCH=OFF >/dev/null
fi

targets=$(cmake --build "$build" --target help | sed -n 's/^\(fuzz_[a-z0-9_]*\): .*/\1/p' | grep -v '_autogen' | sort)
case "$what" in
  list) echo "$targets" | sed 's/^fuzz_//'; exit 0 ;;
  all|build) chosen="$targets" ;;
  *) chosen="fuzz_${what#fuzz_}" ;;
esac
cmake --build "$build" -j "${BUILD_JOBS:-$(nproc)}" --target $chosen
[ "$what" = build ] && exit 0

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export QT_QPA_PLATFORM=offscreen
run_one() {
  local t=$1 name=${1#fuzz_}
  local corpus="$build/corpus/$name" crashes="$here/fuzz/crashes/$name"
  mkdir -p "$corpus" "$crashes"
  local seeds=("$here/fuzz/corpus/$name")
  local dict="$here/fuzz/dict/$name.dict"
  local extra=()
  # shellcheck disable=SC2206
  extra+=(${FUZZ_FLAGS:-})
  [ -f "$dict" ] && extra+=("-dict=$dict")
  local pin=()
  [ -n "$cpus" ] && pin=(taskset -c "$cpus")
  echo "fuzz: $name for ${seconds}s"
  "${pin[@]}" "$build/fuzz/$t" "$corpus" "${seeds[@]}" "${extra[@]}" -max_total_time="$seconds" \
    -max_len=65536 -timeout=${FUZZ_TIMEOUT:-25} -rss_limit_mb=${FUZZ_RSS_MB:-2048} -print_final_stats=1 -artifact_prefix="$crashes/" \
    >"$build/$name.log" 2>&1 && status=0 || status=$?
  grep -E "^stat::number_of_executed_units|^stat::peak_rss_mb|^#[0-9]+.*DONE" "$build/$name.log" | sed "s/^/fuzz: $name: /"
  if [ "$status" -ne 0 ]; then
    echo "fuzz: $name FAILED (see $build/$name.log and $crashes/)"
    return 1
  fi
}
status=0
if [ "$jobs" -le 1 ]; then
  for t in $chosen; do run_one "$t" || status=1; done
else
  export -f run_one
  export build here seconds cpus FUZZ_FLAGS
  printf '%s\n' $chosen | xargs -P "$jobs" -I{} bash -c 'run_one "$@"' _ {} || status=1
fi
exit "$status"
