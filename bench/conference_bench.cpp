// Conference participants imported from a CSV file: 1,000 to 300,000 rows (the 4 MiB cap holds about
// 300,000), half numbers, half e-mail addresses, one row in fifty a duplicate. Each import is measured
// against reading and parsing the same file alone in the same run ("x_parse" is import time / parse time): a
// ratio that stays flat as the rows grow shows the import linear. The goal is 300,000 rows in about a second.
#include "app/model/V15Conference.h"
#include "app/windows/ConferenceParticipants.h"
#include "app/windows/CsvReader.h"

#include <benchmark/benchmark.h>

#include <QFile>
#include <QTemporaryDir>
#include <chrono>

namespace {

QByteArray csvRows(int rows) {
    QByteArray text = "name,email\n";
    text.reserve(qsizetype(rows) * 14);
    for (int i = 0; i < rows; ++i) {
        const int id = i % 50 == 49 ? i - 7 : i;  // a duplicate of an earlier row
        if (id % 2 == 0)
            text += "n," + QByteArray::number(1000000 + id) + '\n';
        else
            text += "n,u" + QByteArray::number(id) + "@x.io\n";
    }
    return text;
}

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void BM_ImportCsv(benchmark::State& state) {
    const int rows = int(state.range(0));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("participants.csv"));
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(csvRows(rows));
    file.close();
    if (file.size() > participants::kMaxCsvBytes) {
        state.SkipWithError("the file is above the import's cap");
        return;
    }

    double import = 0, parse = 0;
    int added = 0;
    for (auto _ : state) {
        V15Conference conf;
        conf.m_bIsAudio = true;
        auto t0 = std::chrono::steady_clock::now();
        const participants::ImportResult r = participants::importCsv(conf, {path});
        import += seconds(t0);
        added = r.added;

        t0 = std::chrono::steady_clock::now();
        QFile in(path);
        in.open(QIODevice::ReadOnly);
        const csvreader::Result parsed = csvreader::parse(in.readAll());
        parse += seconds(t0);
        benchmark::DoNotOptimize(parsed.records.size());
    }
    const double n = double(state.iterations());
    state.counters["rows"] = rows;
    state.counters["added"] = added;
    state.counters["import_ms"] = import / n * 1000;
    state.counters["ns_per_row"] = import / n / rows * 1e9;
    state.counters["x_parse"] = import / parse;
}
BENCHMARK(BM_ImportCsv)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(300000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
