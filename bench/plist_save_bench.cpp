// Saving property lists whose dictionary keys share one bucket of libplist's hash, against the same lists of
// distinct keys, at the sizes of a profile, a large profile and the largest settings file (8 MB), written by
// libplist's tree (as saves were) and by our streaming writer in the same run; and binary lists of such keys
// read by libplist's reader and by ours. Each figure is the CPU time of one save or read.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <QByteArray>
#include <QVariant>
#include <functional>

#include "app/core/PList.h"
#include "app/core/PListReference.h"
#include "app/core/tests/PListSaveShapes.h"

namespace {

constexpr int kKeyLength = 478;
// Each key with its value (true) takes about this many bytes of XML.
constexpr qsizetype kEntryBytes = kKeyLength + 22;
constexpr qsizetype kSizes[] = {100 * 1000, 1000 * 1000, 8000 * 1000};

double cpuMs() {
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    return (double(r.ru_utime.tv_sec) + double(r.ru_stime.tv_sec)) * 1e3 +
           (double(r.ru_utime.tv_usec) + double(r.ru_stime.tv_usec)) / 1e3;
}

double timed(const std::function<bool()>& run, bool* ok) {
    const double start = cpuMs();
    *ok = run();
    return cpuMs() - start;
}

// Arguments: the size's index, colliding (1) or distinct (0) keys.
void BM_PListSave(benchmark::State& state) {
    const qsizetype size = kSizes[state.range(0)];
    const bool colliding = state.range(1) != 0;
    const int count = int(size / kEntryBytes);
    const QVariantMap tree =
        plistsaveshapes::dictOf(plistsaveshapes::keys(count, kKeyLength, colliding), true);
    state.SetLabel(
        QStringLiteral("%1 %2 keys").arg(colliding ? "colliding" : "distinct").arg(count).toStdString());
    double before = 0, after = 0;
    bool beforeOk = false, afterOk = false;
    QByteArray text;
    for (auto _ : state) {
        // Both with the check that the text reads back, as a save always made it.
        before = timed(
            [&] {
                QVariant back;
                return plist::reference::toLibraryXml(tree, &text) && plist::fromXml(text, &back);
            },
            &beforeOk);
        after = timed([&] { return plist::toXml(tree, &text); }, &afterOk);
    }
    state.counters["bytes"] = double(text.size());
    state.counters["written"] = beforeOk && afterOk ? 1 : 0;
    state.counters["library_ms"] = before;
    state.counters["ours_ms"] = after;
    state.counters["library_vs_ours"] = after > 0 ? before / after : 0;
}
BENCHMARK(BM_PListSave)->ArgsProduct({{0, 1, 2}, {0, 1}})->Iterations(1)->Unit(benchmark::kMillisecond);

// Arguments: the key count, colliding (1) or distinct (0) keys.
void BM_PListReadBinary(benchmark::State& state) {
    const int count = int(state.range(0));
    const bool colliding = state.range(1) != 0;
    // Short keys: 32,767 keys (the most a list may hold) of 400 bytes would pass the size cap.
    const QByteArray bytes = plistsaveshapes::binaryDictOf(plistsaveshapes::keys(count, 8, colliding));
    state.SetLabel(
        QStringLiteral("%1 %2 keys").arg(colliding ? "colliding" : "distinct").arg(count).toStdString());
    double before = 0, after = 0;
    bool beforeOk = false, afterOk = false;
    for (auto _ : state) {
        QVariant out;
        before = timed([&] { return plist::reference::fromLibraryBinary(bytes, &out); }, &beforeOk);
        after = timed([&] { return plist::fromXml(bytes, &out); }, &afterOk);
    }
    state.counters["bytes"] = double(bytes.size());
    state.counters["read"] = beforeOk && afterOk ? 1 : 0;
    state.counters["library_ms"] = before;
    state.counters["ours_ms"] = after;
    state.counters["library_vs_ours"] = after > 0 ? before / after : 0;
}
BENCHMARK(BM_PListReadBinary)
    ->ArgsProduct({{2048, 32767}, {0, 1}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
