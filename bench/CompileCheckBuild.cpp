// Linked into every benchmark of a build whose benchmarks are compiled only to check that they build
// (QP_BENCH_CODE_FLAGS, set by scripts/test.sh): the context printed before the figures says so, so that
// nobody compares them.
#include <benchmark/benchmark.h>

namespace {

[[maybe_unused]] const bool compileCheckNoted = [] {
    benchmark::AddCustomContext("qorphone_build",
                                "compile check (QP_BENCH_CODE_FLAGS): figures not comparable");
    return true;
}();

}  // namespace
