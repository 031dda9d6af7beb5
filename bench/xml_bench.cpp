// Every XML entry point (settings, an account profile, a SOAP answer, the update manifest, a provisioning
// import) given each costly shape at 100 KB, 1 MB and 8 MB, beside a plain document of the same size for
// the same entry point in the same run. Each read, and the save of what was read where the entry point saves
// (settings, profile, provisioning), runs in a child process of its own, so its CPU time is its own; a child
// past XML_BENCH_CAP_S seconds of CPU (default 120) is stopped and counted at the cap.
//
// What a child is charged is what the program does, user and system time alike, and nothing another child
// left behind:
// - each child has a data folder of its own, on a memory file system (/dev/shm) where there is one, made
//   before and removed after it (on a disk, the writeback of one child's files, and the interrupts it
//   raises, are charged to whichever child runs then);
// - the document a read starts from is written before its measured span (the program's reading and saving
//   of it are measured);
// - its allocator keeps what is freed (no block below 32 MB mapped on its own, the heap never trimmed)
//   and two reads come first, unmeasured, so that the measured ones run on pages the child already has at
//   every size. Before, whether a read's 8 MB were fresh pages depended on the threshold the parent's frees
//   had raised and on where a small block of the read before had landed (a refused settings file's 8 MB
//   were fresh in every read, its plain file's reused), and a fresh page is a page fault: on a virtual
//   machine 8 MB of them cost more than the parsing. `faults` gives the page faults a read still takes.
//
// Per row: ms (user + system) at each size, sys_ms its system part (the kernel's split, sampled at its
// tick: only roughly right for a read of a few milliseconds), growth = cost per byte at 8 MB / cost per byte
// at 100 KB, and vs_plain = the worst of the three sizes' cost / the plain document's; each cost the least
// of XML_BENCH_REPS repetitions (default 5), since one run on a loaded machine can be off by half, and each
// after two reads of the same document in the same child, so that no size carries a child's first-read costs.
// `over` marks a row past 3x, and the last lines give the verdict (exit status 2 when a row is over). The
// plain rows measure the plain document against itself: their vs_plain shows what is left of the noise.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <linux/magic.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/accounts/SIPAccountProfile.h"
#include "app/core/DataFolder.h"
#include "app/core/Preferences.h"
#include "app/core/QtMainLoop.h"
#include "app/core/UpdateChecker.h"
#include "app/core/tests/XmlShapes.h"
#include "app/kelvo/QKSoap.h"
#include "app/schema/GenericMessage.pb.h"
#include "bench/InChild.h"

namespace {

QString g_base;    // where the children's data folders are made
QString g_folder;  // the data folder of the child about to run, or running

using namespace xmlshapes;

struct Entry {
    const char* name;
    Frame frame;
    // Puts the document where the entry point reads it from, if it reads a file (not measured).
    std::function<void(const QByteArray&)> prepare;
    std::function<bool(const QByteArray&)> readAndSave;
};

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

const Entry kEntries[] = {
    {"settings", kSettings, [](const QByteArray& bytes) { writeFile(g_folder + "/settings.xml", bytes); },
     [](const QByteArray&) {
         Preferences prefs;
         const bool read = prefs.loadFromFile2(false);
         prefs.saveToFile();
         return read;
     }},
    {"profile", kProfile, [](const QByteArray& bytes) { writeFile(g_folder + "/bench.profile", bytes); },
     [](const QByteArray&) {
         SIPAccountProfile p;
         const bool read = p.loadFromFile(g_folder + "/bench.profile", false);
         if (read)
             p.save2();
         return read;
     }},
    {"soap",
     {false, "soap:Envelope", " xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"",
      "<soap:Body><CallResponse><CallResult>CAM=</CallResult>", "</CallResponse></soap:Body>"},
     [](const QByteArray&) {},
     [](const QByteArray& bytes) {
         Kelvo::Notifications::GenericMessage message;
         return kelvo::decodeSoapAnswer(bytes, message) == kelvo::SoapAnswer::Message;
     }},
    {"manifest",
     {false, "update", "", "<version>1.2.3</version><file>QorPhone-1.2.3.deb</file>", ""},
     [](const QByteArray&) {},
     [](const QByteArray& bytes) { return update::parseManifest(bytes).has_value(); }},
    {"provisioning",
     {false, "Provisioning", "",
      "<Extension>101</Extension><PBXLocalAddr>192.0.2.5</PBXLocalAddr><AccountName>x</AccountName>", ""},
     [](const QByteArray&) {},
     [](const QByteArray& bytes) {
         SIPAccountProfile p;
         p.initNew();
         return p.performImport(bytes, false, true, g_folder + "/imported.profile", false);
     }},
};

int capSeconds() {
    const int cap = qEnvironmentVariableIntValue("XML_BENCH_CAP_S");
    return cap > 0 ? cap : 120;
}

struct Cost {
    double cpuMs = 0;   // per run, user and system
    double sysMs = 0;   // per run, its system part
    double faults = 0;  // per run, page faults
    bool read = false;
    bool capped = false;
};

double ms(const timeval& t) {
    return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3;
}

// One measured read of `bytes` through `e`: bench/xml_bench_callgrind.sh counts this function.
[[gnu::noinline]] bool measuredRead(const Entry& e, const QByteArray& bytes) {
    return e.readAndSave(bytes);
}

// `runs` reads of `bytes` through `e` in a child process, in the data folder made for it.
Cost inChild(const Entry& e, const QByteArray& bytes, int runs) {
    const std::optional<Cost> answer = bench::inChild([&] {
        const rlim_t cap = rlim_t(capSeconds());
        const rlimit limit{cap, cap + 1};
        setrlimit(RLIMIT_CPU, &limit);
        // Fixed, not moved by what was freed: a block mapped on its own is fresh pages in every read, and a
        // trimmed heap grows again on fresh ones, at some sizes and not at others.
        mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
        mallopt(M_TRIM_THRESHOLD, -1);
        // Reads first, not measured: a child's first read pays for what any first read pays (symbols
        // bound, pages shared with the parent copied on write, cold caches), a twentieth of it on each read
        // at 100 KB but all of it on the one read at 8 MB, and as much on a shape as on its plain document,
        // which drew their ratio towards 1.
        // Two: a small block that the first leaves in the hole of a large one sends the second's large one to
        // fresh pages.
        for (int i = 0; i < 2; ++i) {
            e.prepare(bytes);
            e.readAndSave(bytes);
        }
        Cost c;
        for (int i = 0; i < runs; ++i) {
            e.prepare(bytes);
            rusage before{}, after{};
            getrusage(RUSAGE_SELF, &before);
            c.read = measuredRead(e, bytes);
            getrusage(RUSAGE_SELF, &after);
            c.cpuMs += bench::cpuMs(after) - bench::cpuMs(before);
            c.sysMs += ms(after.ru_stime) - ms(before.ru_stime);
            c.faults += double(after.ru_minflt - before.ru_minflt);
        }
        c.cpuMs /= runs;
        c.sysMs /= runs;
        c.faults /= runs;
        return c;
    });
    if (answer)
        return *answer;
    Cost c;
    c.capped = true;
    c.cpuMs = capSeconds() * 1e3;
    return c;
}

// inChild() in a fresh data folder, removed once the child has ended.
Cost inFreshFolder(const Entry& e, const QByteArray& bytes, int runs) {
    QTemporaryDir folder(g_base + "/child-XXXXXX");
    g_folder = folder.path();
    qputenv("QORPHONE_DATA_DIR", QFile::encodeName(g_folder));
    if (!folder.isValid() || !DataFolder::ensure()) {
        std::fprintf(stderr, "cannot make a data folder in %s\n", qPrintable(g_base));
        std::exit(1);
    }
    return inChild(e, bytes, runs);
}

constexpr qsizetype kSizes[] = {100'000, 1'000'000, 8'000'000};
constexpr const char* kSizeNames[] = {"100k", "1m", "8m"};
constexpr int kSizeCount = 3;
// The bar: cost per byte at 8 MB at most this times that at 100 KB, and no size more than this times the
// plain document's.
constexpr double kBar = 3;

int repetitions() {
    const int reps = qEnvironmentVariableIntValue("XML_BENCH_REPS");
    return reps > 0 ? reps : 5;
}

// The repetition of the least CPU time.
Cost least(const std::vector<Cost>& v) {
    if (v.empty())
        return {};
    return *std::min_element(v.begin(), v.end(),
                             [](const Cost& a, const Cost& b) { return a.cpuMs < b.cpuMs; });
}

struct Verdict {
    std::string row;
    double vsPlain, growth;
};
std::vector<Verdict> g_over;  // the rows past the bar, for the summary

// Each cost is the least of its repetitions: the load of the shared machine only ever adds CPU time to a
// child (other processes on its core, its caches, the clock's frequency), so the fastest repetition is the
// nearest to the work's own cost, and the ratios are taken between those. A repetition measures every size,
// the shape and the plain document of each in turn (which goes first alternates), so that a burst of load
// falls on both sides or on one repetition only.
void BM_Xml(benchmark::State& state, const Entry* e, const Shape* shape) {
    const int reps = repetitions();
    std::vector<Cost> cost[kSizeCount], plain[kSizeCount];
    bool read[kSizeCount] = {};
    bool capped = false;
    for (auto _ : state) {
        QByteArray bytes[kSizeCount], plainBytes[kSizeCount];
        for (int s = 0; s < kSizeCount; ++s) {
            bytes[s] = shape->make(e->frame, kSizes[s]);
            plainBytes[s] = kShapes[0].make(e->frame, bytes[s].size());
        }
        for (int r = 0; r < reps && !capped; ++r) {  // a capped child is not worth repeating
            for (int s = 0; s < kSizeCount; ++s) {
                const int runs = s == 0 ? 20 : s == 1 ? 5 : 1;  // the small ones again, for a steadier figure
                Cost c, p;
                if (r % 2 == 0) {
                    c = inFreshFolder(*e, bytes[s], runs);
                    p = inFreshFolder(*e, plainBytes[s], runs);
                } else {
                    p = inFreshFolder(*e, plainBytes[s], runs);
                    c = inFreshFolder(*e, bytes[s], runs);
                }
                cost[s].push_back(c);
                plain[s].push_back(p);
                read[s] = c.read;
                capped = capped || c.capped || p.capped;
            }
        }
    }
    double worst = 0;
    for (int s = 0; s < kSizeCount; ++s) {
        const Cost c = least(cost[s]), p = least(plain[s]);
        state.counters[std::string("ms_") + kSizeNames[s]] = c.cpuMs;
        state.counters[std::string("sys_ms_") + kSizeNames[s]] = c.sysMs;
        state.counters[std::string("plain_ms_") + kSizeNames[s]] = p.cpuMs;
        state.counters[std::string("plain_sys_ms_") + kSizeNames[s]] = p.sysMs;
        state.counters[std::string("faults_") + kSizeNames[s]] = c.faults;
        state.counters[std::string("plain_faults_") + kSizeNames[s]] = p.faults;
        state.counters[std::string("read_") + kSizeNames[s]] = read[s] ? 1 : 0;
        if (p.cpuMs > 0)
            worst = std::max(worst, c.cpuMs / p.cpuMs);
    }
    const double perByteSmall = least(cost[0]).cpuMs / double(kSizes[0]);
    const double perByteLarge = least(cost[kSizeCount - 1]).cpuMs / double(kSizes[kSizeCount - 1]);
    const double grew = perByteSmall > 0 ? perByteLarge / perByteSmall : 0;
    state.counters["growth"] = grew;
    state.counters["vs_plain"] = worst;
    state.counters["reps"] = double(cost[0].size());
    state.counters["capped"] = capped ? 1 : 0;
    const bool over = capped || worst > kBar || grew > kBar;
    state.counters["over"] = over ? 1 : 0;
    if (over)
        g_over.push_back({std::string(e->name) + "/" + shape->name, worst, grew});
}

// A folder for the run's data folders: on /dev/shm when it is a memory file system.
QString baseFolder() {
    struct statfs fs {};
    if (statfs("/dev/shm", &fs) == 0 && fs.f_type == TMPFS_MAGIC && access("/dev/shm", W_OK) == 0)
        return QStringLiteral("/dev/shm/xml_bench-XXXXXX");
    std::printf("no memory file system at /dev/shm: the data folders are on disk\n");
    return QDir::tempPath() + QStringLiteral("/xml_bench-XXXXXX");
}

}  // namespace

int main(int argc, char** argv) {
    QTemporaryDir base(baseFolder());
    if (!base.isValid())
        return 1;
    g_base = base.path();
    QCoreApplication app(argc, argv);
    QtMainLoop loop;
    MainLoop::setInstance(&loop);
    const QByteArray only = qgetenv("XML_BENCH_ENTRY");
    for (const Entry& e : kEntries) {
        if (!only.isEmpty() && only != e.name)
            continue;
        for (const Shape& s : kShapes)
            benchmark::RegisterBenchmark((std::string(e.name) + "/" + s.name).c_str(), BM_Xml, &e, &s)
                ->Iterations(1)
                ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_over.empty()) {
        std::printf("verdict: every row within %gx (least of %d repetitions)\n", kBar, repetitions());
        return 0;
    }
    for (const Verdict& v : g_over)
        std::printf("verdict: %s over %gx: vs_plain %.2f, growth %.2f\n", v.row.c_str(), kBar, v.vsPlain,
                    v.growth);
    return 2;
}
