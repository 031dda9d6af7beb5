// Every XML entry point (settings, an account profile, a SOAP answer, the update manifest, a provisioning
// import) given each costly shape at 100 KB, 1 MB and 8 MB, beside a plain document of the same size for
// the same entry point in the same run. Each read, and the save of what was read where the entry point saves
// (settings, profile, provisioning), runs in a child process of its own, so its CPU time is its own; a child
// past XML_BENCH_CAP_S seconds of CPU (default 120) is stopped and counted at the cap.
//
// Per row: cpu_ms at each size, growth = cost per byte at 8 MB / cost per byte at 100 KB, and vs_plain = the
// worst of the three sizes' cost / the plain document's.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <functional>
#include <optional>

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

QString g_folder;  // the data folder of the run

using namespace xmlshapes;

struct Entry {
    const char* name;
    Frame frame;
    std::function<bool(const QByteArray&)> readAndSave;
};

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

const Entry kEntries[] = {
    {"settings", kSettings,
     [](const QByteArray& bytes) {
         writeFile(g_folder + "/settings.xml", bytes);
         Preferences prefs;
         const bool read = prefs.loadFromFile2(false);
         prefs.saveToFile();
         return read;
     }},
    {"profile", kProfile,
     [](const QByteArray& bytes) {
         const QString path = g_folder + "/bench.profile";
         writeFile(path, bytes);
         SIPAccountProfile p;
         const bool read = p.loadFromFile(path, false);
         if (read)
             p.save2();
         return read;
     }},
    {"soap",
     {false, "soap:Envelope", " xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"",
      "<soap:Body><CallResponse><CallResult>CAM=</CallResult>", "</CallResponse></soap:Body>"},
     [](const QByteArray& bytes) {
         Kelvo::Notifications::GenericMessage message;
         return kelvo::decodeSoapAnswer(bytes, message) == kelvo::SoapAnswer::Message;
     }},
    {"manifest",
     {false, "update", "", "<version>1.2.3</version><file>QorPhone-1.2.3.deb</file>", ""},
     [](const QByteArray& bytes) { return update::parseManifest(bytes).has_value(); }},
    {"provisioning",
     {false, "Provisioning", "",
      "<Extension>101</Extension><PBXLocalAddr>192.0.2.5</PBXLocalAddr><AccountName>x</AccountName>", ""},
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
    double cpuMs = 0;  // per run
    bool read = false;
    bool capped = false;
};

// `runs` reads of `bytes` through `e` in a child process.
Cost inChild(const Entry& e, const QByteArray& bytes, int runs) {
    const std::optional<Cost> answer = bench::inChild([&] {
        const rlim_t cap = rlim_t(capSeconds());
        const rlimit limit{cap, cap + 1};
        setrlimit(RLIMIT_CPU, &limit);
        rusage before{}, after{};
        Cost c;
        getrusage(RUSAGE_SELF, &before);
        for (int i = 0; i < runs; ++i)
            c.read = e.readAndSave(bytes);
        getrusage(RUSAGE_SELF, &after);
        c.cpuMs = (bench::cpuMs(after) - bench::cpuMs(before)) / runs;
        return c;
    });
    if (answer)
        return *answer;
    Cost c;
    c.capped = true;
    c.cpuMs = capSeconds() * 1e3;
    return c;
}

constexpr qsizetype kSizes[] = {100'000, 1'000'000, 8'000'000};
constexpr const char* kSizeNames[] = {"100k", "1m", "8m"};

void BM_Xml(benchmark::State& state, const Entry* e, const Shape* shape) {
    double cost[3] = {}, plain[3] = {};
    bool read[3] = {};
    bool capped = false;
    for (auto _ : state) {
        for (int s = 0; s < 3; ++s) {
            const QByteArray bytes = shape->make(e->frame, kSizes[s]);
            const QByteArray plainBytes = kShapes[0].make(e->frame, bytes.size());
            const int runs = s == 0 ? 10 : s == 1 ? 3 : 1;  // the small ones again, for a steadier figure
            const Cost c = inChild(*e, bytes, runs), p = inChild(*e, plainBytes, runs);
            cost[s] = c.cpuMs;
            plain[s] = p.cpuMs;
            read[s] = c.read;
            capped = capped || c.capped || p.capped;
        }
    }
    double worst = 0;
    for (int s = 0; s < 3; ++s) {
        state.counters[std::string("ms_") + kSizeNames[s]] = cost[s];
        state.counters[std::string("plain_ms_") + kSizeNames[s]] = plain[s];
        state.counters[std::string("read_") + kSizeNames[s]] = read[s] ? 1 : 0;
        worst = std::max(worst, plain[s] > 0 ? cost[s] / plain[s] : 0);
    }
    const double perByte100k = cost[0] / double(kSizes[0]), perByte8m = cost[2] / double(kSizes[2]);
    state.counters["growth"] = perByte100k > 0 ? perByte8m / perByte100k : 0;
    state.counters["vs_plain"] = worst;
    state.counters["capped"] = capped ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    QTemporaryDir folder;
    g_folder = folder.path();
    qputenv("QORPHONE_DATA_DIR", QFile::encodeName(g_folder));
    QCoreApplication app(argc, argv);
    QtMainLoop loop;
    MainLoop::setInstance(&loop);
    QString error;
    if (!DataFolder::ensure(&error))
        return 1;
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
    return 0;
}
