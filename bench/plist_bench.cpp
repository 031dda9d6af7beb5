// Property lists of each shape that once cost minutes, gigabytes or the stack, at the largest size that
// is read or the size that did the damage, against a plain settings-like file of the same size in the same
// run. Each parse runs in a child process of its own, so that its CPU time and its peak memory (the high
// water mark, reset when the child starts, less the memory it started with) are its own.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <QVariant>
#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>

#include "app/core/PList.h"
#include "app/core/tests/PListShapes.h"
#include "bench/InChild.h"

namespace {

using namespace plistshapes;

// A plain list of the same size: a settings-like dictionary of 64 keys whose strings fill it.
QByteArray plainOfSize(qsizetype size) {
    const qsizetype each = std::max<qsizetype>(1, (size - 100) / 64 - 40);
    QByteArray body("<dict>");
    for (int i = 0; i < 64; ++i)
        body += "<key>pref.setting" + QByteArray::number(i) + "</key><string>" + QByteArray(each, 'v') +
                "</string>\n";
    return xmlList(body + "</dict>");
}

struct Cost {
    double cpuMs = 0;
    double peakMiB = 0;
    bool read = false;
    bool died = false;  // the child ended by a signal or without its answer
};

long statusKiB(const char* field) {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qsizetype(strlen(field))).trimmed().split(' ').first().toLong();
    return 0;
}

Cost parseInChild(const QByteArray& bytes) {
    const std::optional<Cost> answer = bench::inChild([&] {
        QFile clear(QStringLiteral("/proc/self/clear_refs"));
        if (clear.open(QIODevice::WriteOnly))
            clear.write("5");  // resets the high water mark to what is resident now
        clear.close();
        const long startKiB = statusKiB("VmRSS:");
        rusage before{}, after{};
        getrusage(RUSAGE_SELF, &before);
        QVariant out;
        Cost c;
        c.read = plist::fromXml(bytes, &out);
        getrusage(RUSAGE_SELF, &after);
        c.cpuMs = bench::cpuMs(after) - bench::cpuMs(before);
        c.peakMiB = double(statusKiB("VmHWM:") - startKiB) / 1024;
        return c;
    });
    if (answer)
        return *answer;
    Cost c;
    c.died = true;
    return c;
}

struct Shape {
    const char* name;
    std::function<QByteArray()> make;
};

// The largest of each shape that is read, and the size that did the damage before, refused.
const Shape kShapes[] = {
    {"xml_nested_200000_open", [] { return xmlList(QByteArray("<array>").repeated(200000)); }},
    {"xml_nested_200000_closed",
     [] {
         return xmlList(QByteArray("<array>").repeated(200000) + "<true/>" +
                        QByteArray("</array>").repeated(200000));
     }},
    {"xml_nested_256_read",
     [] { return xmlList(QByteArray("<array>").repeated(256) + QByteArray("</array>").repeated(256)); }},
    {"bin_array_65535_read",
     [] {
         return bplist({arrayOf((1 << 16) - 1, 1, 3), "\x09"}, 4, 3);
     }},
    {"bin_array_131072",
     [] {
         return bplist({arrayOf(1 << 17, 1, 3), "\x09"}, 4, 3);
     }},
    {"xml_array_65534_read",
     [] { return xmlList("<array>" + QByteArray("<true/>").repeated((1 << 16) - 2) + "</array>"); }},
    {"bin_shared_1023x1023x1KiB",
     [] {
         return bplist({arrayOf(1023, 1, 2), arrayOf(1023, 2, 2), marker(0x4, 1024) + QByteArray(1024, 'x')},
                       2, 2);
     }},
    {"bin_shared_4000x1KiB_read",
     [] {
         return bplist({arrayOf(4000, 1, 2), marker(0x4, 1024) + QByteArray(1024, 'x')}, 2, 2);
     }},
    {"xml_entities_400000",
     [] { return xmlList("<string>" + QByteArray("&amp;").repeated(400000) + "</string>"); }},
    {"xml_entities_14000_read",
     [] { return xmlList("<string>" + QByteArray("&amp;").repeated(14000) + "</string>"); }},
    {"xml_dict_300000_keys", [] { return xmlList(xmlDict(300000)); }},
    {"xml_dict_16384_keys_read", [] { return xmlList(xmlDict(16384)); }},
    {"xml_strings_8MiB_read", [] { return plainOfSize((8 << 20) - 4096); }},
    // Quoted attribute values holding what ends a comment, a CDATA section or an empty tag elsewhere.
    {"xml_quoted_comment_200000", [] { return hiddenArrays(200000); }},
    {"xml_quoted_cdata_200000", [] { return hiddenArrays(200000, true); }},
    {"xml_quoted_slash_65000", [] { return slashQuotedArrays(65000); }},
    // Keys sharing one bucket of a 256-bucket djb2 table and all but their last 4 of 478 bytes.
    {"xml_colliding_keys_16384x478_read", [] { return xmlList(collidingKeysDict(16384, 478)); }},
    {"xml_colliding_keys_1536x478_read", [] { return xmlList(collidingKeysDict(1536, 478)); }},
    {"xml_dict_32000_keys", [] { return xmlList(xmlDict(32000)); }},
};

void BM_PListShape(benchmark::State& state) {
    const Shape& shape = kShapes[state.range(0)];
    state.SetLabel(shape.name);
    const QByteArray bytes = shape.make();
    const QByteArray plain = plainOfSize(bytes.size());
    Cost c, p;
    for (auto _ : state) {
        c = parseInChild(bytes);
        p = parseInChild(plain);
    }
    state.counters["bytes"] = double(bytes.size());
    state.counters["read"] = c.read ? 1 : 0;
    state.counters["died"] = c.died ? 1 : 0;
    state.counters["cpu_ms"] = c.cpuMs;
    state.counters["peak_MiB"] = c.peakMiB;
    state.counters["plain_cpu_ms"] = p.cpuMs;
    state.counters["plain_peak_MiB"] = p.peakMiB;
    state.counters["cpu_vs_plain"] = p.cpuMs > 0 ? c.cpuMs / p.cpuMs : 0;
}
BENCHMARK(BM_PListShape)
    ->DenseRange(0, int(std::size(kShapes)) - 1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
