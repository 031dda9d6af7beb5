// Heap per phonebook record for its four texts (first and last name, extension, number), decoded into one
// shared block and one allocation per text, in one run: the figure a Qt upgrade without the shared block
// would cost. Counted with glibc's allocator statistics, so the allocator's own overhead per block counts.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <array>
#include <string>
#include <vector>

#include "app/kelvo/RecordTexts.h"

namespace {

constexpr int kRecords = 100000;

struct Wire {
    std::string first, last, extension, number;
};

std::vector<Wire> makeWire() {
    std::vector<Wire> out;
    out.reserve(kRecords);
    for (int i = 0; i < kRecords; ++i) {
        out.push_back({"Name" + std::to_string(i % 977), "Surname" + std::to_string(i),
                       std::to_string(100 + i), "+4930" + std::to_string(1000000 + i)});
    }
    return out;
}

void BM_RecordTextsHeap(benchmark::State& state) {
    const bool shared = state.range(0) != 0;
    const std::vector<Wire> wire = makeWire();
    double perRecord = 0;
    for (auto _ : state) {
        std::vector<std::array<QString, 4>> records(kRecords);
        const size_t before = mallinfo2().uordblks;
        for (int i = 0; i < kRecords; ++i) {
            const Wire& w = wire[size_t(i)];
            std::array<QString, 4>& r = records[size_t(i)];
            kelvo::RecordTexts::decode<4>({&w.first, &w.last, &w.extension, &w.number},
                                          {&r[0], &r[1], &r[2], &r[3]}, shared);
        }
        perRecord = double(mallinfo2().uordblks - before) / kRecords;
        benchmark::DoNotOptimize(records.data());
    }
    state.counters["heap_bytes_per_record"] = perRecord;
    state.counters["shared_block"] = shared && kelvo::RecordTexts::kCanShare ? 1 : 0;
}
BENCHMARK(BM_RecordTextsHeap)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
