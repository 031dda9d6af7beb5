// The switchboard under a busy PBX: 1,000 extensions in the grid, 200 call legs (100 calls) that all change
// every second, queues with agents. One update is what the main thread does for one second's changes: the
// active-calls table rebuilt, the grid rebuilt, the queues panel refreshed, and the repaint that Qt then
// does of what changed (the pending update requests of the shown 1400x900 window, as the event loop would
// run them). The budget is 50 ms per update; "budget" reports the mean as a share of it, "worst_ms" the
// longest update, "*_cpu_ms" the main thread's own CPU time (the wall time of a loaded machine also holds
// the time the thread waited for a core). BM_FullPaint is the reference of painting the whole window once
// (what every update cost while the models were reset), BM_RowsOnly the legs merged into rows with no view at
// all, and BM_WallboardUpdate the wallboard's tiles under the same queue changes.
#include "app/core/CoreLog.h"
#include "app/core/Preferences.h"
#include "app/model/ContactPhonebookItem.h"
#include "app/model/SwitchboardBridge.h"
#include "app/switchboard/ActiveCallsView.h"
#include "app/switchboard/QueueCallsView.h"
#include "app/switchboard/SwUserView.h"
#include "app/switchboard/SwitchboardServices.h"
#include "app/switchboard/WallboardView.h"
#include "testing/FakeMainLoop.h"

#include <benchmark/benchmark.h>
#include <QApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <ctime>

namespace {

class BenchServices : public SwitchboardServices {
public:
    Preferences* p = nullptr;
    SwitchboardLists* lists = nullptr;
    QKSession* session() const override { return nullptr; }
    bool hasSession() const override { return true; }
    QString extension() const override { return QStringLiteral("100"); }
    double clockOffset() const override { return 0; }
    void requestActiveCalls() override {}
    void requestQueueCalls() override {}
    void requestPresence() override {}
    std::shared_ptr<ContactPhonebookItem> lookupNumber(const QString&) const override { return nullptr; }
    Preferences* prefs() const override { return p; }
    void savePrefs() override {}
    PersistLayout* layout() const override { return nullptr; }
    SwitchboardLists* switchboardLists() const override { return lists; }
};

struct Pbx {
    std::vector<ActiveCallPtr> legs;
    std::vector<BridgePtr> bridges;
    std::vector<QueuePtr> queues;
    SwitchboardLists lists;

    Pbx() {
        auto local = std::make_shared<NSBridge>();
        local->m_bLocal = true;
        for (int g = 0; g < 10; ++g) {
            auto group = PresenceGroup::create();
            group->groupid = g;
            group->name = QStringLiteral("Group %1").arg(g);
            group->bridge = local;
            for (int i = 0; i < 100; ++i) {
                auto c = ContactPhonebookItem::create();
                c->contactid = g * 100 + i;
                c->firstname = QStringLiteral("Name%1").arg(g * 100 + i);
                c->setExtension(QString::number(1000 + g * 100 + i));
                c->setBridge(local);
                auto item = std::make_shared<PresenceItem>();
                item->pbitem = c;
                item->bRegistered = true;
                item->group = group;
                group->items.push_back(item);
            }
            local->m_groups.push_back(group);
        }
        bridges = {local};
        auto entry = std::make_shared<SwitchboardBridge>();
        lists.m_swBridgesActive = {entry};
        for (int i = 0; i < 200; ++i) {
            auto l = std::make_shared<ActiveCall>();
            l->m_id = i + 1;
            l->m_callid = i / 2 + 1;
            l->m_bIncoming = i % 2;
            l->m_ownernumber = QString::number(1000 + i);
            l->m_othernumber = QString::number(1000 + (i ^ 1));
            l->m_dnOther = i % 10 == 0 ? 128 : 1;
            l->m_state = 3;
            legs.push_back(l);
        }
        for (int q = 0; q < 20; ++q) {
            auto queue = std::make_shared<Queue>();
            queue->m_id = q;
            queue->m_number = QString::number(800 + q);
            queue->m_name = QStringLiteral("Queue %1").arg(q);
            for (int a = 0; a < 10; ++a) {
                auto agent = std::make_shared<::QueueAgent>();
                agent->m_id = a;
                agent->m_queueid = q;
                agent->m_number = QString::number(1000 + q * 10 + a);
                agent->m_firstName = QStringLiteral("Agent%1").arg(a);
                queue->m_agents.push_back(agent);
            }
            queues.push_back(queue);
        }
    }

    // One second of changes: every leg moves on, every queue counts, every extension's presence flips.
    void tick(int n) {
        for (const auto& l : legs) {
            l->m_state = 1 + (l->m_id + n) % 3;
            l->m_datecomparestart = n;
        }
        for (const auto& q : queues)
            q->m_nCallsWaiting = n % 7;
        for (const auto& g : bridges.front()->m_groups)
            for (const auto& item : g->items)
                item->bRegistered = ((item->contactid + n) % 13) != 0;
    }
};

// Counts the paint events of the widgets it watches.
class PaintCounter : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

// Runs what the event loop would run next: the posted update requests, hence the pending paints.
void flushPaints() {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

// The window of the manager layout's three panels over a busy PBX.
struct Switchboard {
    FakeMainLoop loop;
    BenchServices svc;
    Preferences prefs;
    Pbx pbx;
    QWidget window;
    ActiveCallsView* calls;
    SwUserView* grid;
    QueueCallsView* queues;
    PaintCounter counter;

    Switchboard() {
        svc.p = &prefs;
        svc.lists = &pbx.lists;
        SwitchboardServices::setInstance(&svc);
        window.resize(1400, 900);
        calls = new ActiveCallsView(&window);
        grid = new SwUserView(&window);
        queues = new QueueCallsView(&window);
        calls->setGeometry(0, 0, 1400, 300);
        grid->setGeometry(0, 300, 900, 600);
        queues->setGeometry(900, 300, 500, 600);
        window.show();
        for (QWidget* w : window.findChildren<QWidget*>())
            w->installEventFilter(&counter);
        update(0);
        flushPaints();
    }
    ~Switchboard() { SwitchboardServices::setInstance(nullptr); }

    void update(int n) {
        pbx.tick(n);
        calls->setLegs(&pbx.legs);
        grid->setBridges(&pbx.bridges);
        queues->setQueues(&pbx.queues);
    }
};

// CPU time of this thread, ms: on a loaded machine the wall time also holds the time the thread waited.
double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

double median(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void BM_SwitchboardUpdate(benchmark::State& state) {
    Switchboard sb;
    int n = 0;
    std::vector<double> updates, cpu;
    double stage[4] = {0, 0, 0, 0};  // table, grid, queues, painting
    sb.counter.paints = 0;
    for (auto _ : state) {
        const double cpuStart = threadCpuMs();
        QElapsedTimer t;
        t.start();
        sb.pbx.tick(++n);
        qint64 at = t.nsecsElapsed();
        auto lap = [&](int i) {
            const qint64 now = t.nsecsElapsed();
            stage[i] += double(now - at) / 1e6;
            at = now;
        };
        sb.calls->setLegs(&sb.pbx.legs);
        lap(0);
        sb.grid->setBridges(&sb.pbx.bridges);
        lap(1);
        sb.queues->setQueues(&sb.pbx.queues);
        lap(2);
        flushPaints();
        lap(3);
        updates.push_back(double(t.nsecsElapsed()) / 1e6);
        cpu.push_back(threadCpuMs() - cpuStart);
    }
    const double iterations = double(std::max<int64_t>(1, state.iterations()));
    state.counters["legs"] = double(sb.pbx.legs.size());
    state.counters["rows"] = double(sb.calls->model()->rows().size());
    state.counters["cells"] = double(sb.grid->items().size());
    state.counters["paints"] = double(sb.counter.paints) / iterations;
    state.counters["median_ms"] = median(updates);
    state.counters["worst_ms"] = updates.empty() ? 0 : *std::max_element(updates.begin(), updates.end());
    state.counters["median_cpu_ms"] = median(cpu);
    state.counters["worst_cpu_ms"] = cpu.empty() ? 0 : *std::max_element(cpu.begin(), cpu.end());
    state.counters["table_ms"] = stage[0] / iterations;
    state.counters["grid_ms"] = stage[1] / iterations;
    state.counters["queues_ms"] = stage[2] / iterations;
    state.counters["paint_ms"] = stage[3] / iterations;
    double total = 0;
    for (double u : updates)
        total += u;
    // Mean wall time of one update as a share of the 50 ms budget (below 1 keeps the budget).
    state.counters["budget"] = total / iterations / 50.0;
}

void BM_FullPaint(benchmark::State& state) {
    Switchboard sb;
    std::vector<double> paints, cpu;
    for (auto _ : state) {
        const double cpuStart = threadCpuMs();
        QElapsedTimer t;
        t.start();
        QImage image(sb.window.size(), QImage::Format_ARGB32);
        sb.window.render(&image);
        paints.push_back(double(t.nsecsElapsed()) / 1e6);
        cpu.push_back(threadCpuMs() - cpuStart);
    }
    state.counters["median_ms"] = median(paints);
    state.counters["worst_ms"] = paints.empty() ? 0 : *std::max_element(paints.begin(), paints.end());
    state.counters["median_cpu_ms"] = median(cpu);
    state.counters["worst_cpu_ms"] = cpu.empty() ? 0 : *std::max_element(cpu.begin(), cpu.end());
}

void BM_WallboardUpdate(benchmark::State& state) {
    FakeMainLoop loop;
    BenchServices svc;
    Preferences prefs;
    svc.p = &prefs;
    SwitchboardServices::setInstance(&svc);
    Pbx pbx;
    WallboardView wallboard;
    wallboard.resize(1400, 900);
    wallboard.show();
    wallboard.setQueues(&pbx.queues);
    flushPaints();
    int n = 0;
    std::vector<double> updates, cpu;
    for (auto _ : state) {
        const double cpuStart = threadCpuMs();
        QElapsedTimer t;
        t.start();
        ++n;
        for (const auto& q : pbx.queues) {
            q->m_nCallsWaiting = n % 7;
            q->m_nCallsServiced = n;
        }
        wallboard.setQueues(&pbx.queues);
        flushPaints();
        updates.push_back(double(t.nsecsElapsed()) / 1e6);
        cpu.push_back(threadCpuMs() - cpuStart);
    }
    state.counters["median_ms"] = median(updates);
    state.counters["worst_ms"] = updates.empty() ? 0 : *std::max_element(updates.begin(), updates.end());
    state.counters["median_cpu_ms"] = median(cpu);
    state.counters["worst_cpu_ms"] = cpu.empty() ? 0 : *std::max_element(cpu.begin(), cpu.end());
    SwitchboardServices::setInstance(nullptr);
}

void BM_RowsOnly(benchmark::State& state) {
    BenchServices svc;
    SwitchboardServices::setInstance(&svc);
    Pbx pbx;
    int n = 0;
    for (auto _ : state) {
        pbx.tick(++n);
        std::vector<std::shared_ptr<UIActiveCall>> rows;
        for (const auto& leg : pbx.legs) {
            if (rows.empty() || !rows.back()->merge(leg)) {
                rows.push_back(std::make_shared<UIActiveCall>());
                rows.back()->merge(leg);
            }
        }
        benchmark::DoNotOptimize(rows);
    }
    SwitchboardServices::setInstance(nullptr);
}

}  // namespace

BENCHMARK(BM_SwitchboardUpdate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullPaint)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WallboardUpdate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RowsOnly)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    corelog::setSink([](const QString&) {});
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
