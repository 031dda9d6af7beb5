// The switchboard under a busy PBX: 1,000 extensions in the grid, 200 call legs (100 calls) that all change
// every second, queues with agents. One update is what the main thread does for one second's changes: the
// active-calls table rebuilt, the grid rebuilt, the queues panel refreshed, and all three painted. The
// budget is 50 ms per update; "budget" reports the mean as a share of it. BM_RowsOnly is the reference
// measured in the same run: the same legs merged into rows with no view at all.
#include "app/core/CoreLog.h"
#include "app/core/Preferences.h"
#include "app/model/ContactPhonebookItem.h"
#include "app/model/SwitchboardBridge.h"
#include "app/switchboard/ActiveCallsView.h"
#include "app/switchboard/QueueCallsView.h"
#include "app/switchboard/SwUserView.h"
#include "app/switchboard/SwitchboardServices.h"
#include "testing/FakeMainLoop.h"

#include <benchmark/benchmark.h>
#include <QApplication>
#include <QElapsedTimer>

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

void BM_SwitchboardUpdate(benchmark::State& state) {
    FakeMainLoop loop;
    BenchServices svc;
    Preferences prefs;
    Pbx pbx;
    svc.p = &prefs;
    svc.lists = &pbx.lists;
    SwitchboardServices::setInstance(&svc);
    QWidget window;
    window.resize(1400, 900);
    auto* calls = new ActiveCallsView(&window);
    auto* grid = new SwUserView(&window);
    auto* queues = new QueueCallsView(&window);
    calls->setGeometry(0, 0, 1400, 300);
    grid->setGeometry(0, 300, 900, 600);
    queues->setGeometry(900, 300, 500, 600);
    window.show();
    int n = 0;
    double worst = 0, total = 0;
    double stage[4] = {0, 0, 0, 0};  // table, grid, queues, painting
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        pbx.tick(++n);
        qint64 at = t.nsecsElapsed();
        auto lap = [&](int i) {
            const qint64 now = t.nsecsElapsed();
            stage[i] += double(now - at) / 1e6;
            at = now;
        };
        calls->setLegs(&pbx.legs);
        lap(0);
        grid->setBridges(&pbx.bridges);
        lap(1);
        queues->setQueues(&pbx.queues);
        lap(2);
        QImage image(window.size(), QImage::Format_ARGB32);
        window.render(&image);
        lap(3);
        const double ms = double(t.nsecsElapsed()) / 1e6;
        worst = std::max(worst, ms);
        total += ms;
    }
    state.counters["legs"] = double(pbx.legs.size());
    state.counters["rows"] = double(calls->model()->rows().size());
    state.counters["cells"] = double(grid->items().size());
    state.counters["worst_ms"] = worst;
    const double iterations = double(std::max<int64_t>(1, state.iterations()));
    state.counters["table_ms"] = stage[0] / iterations;
    state.counters["grid_ms"] = stage[1] / iterations;
    state.counters["queues_ms"] = stage[2] / iterations;
    state.counters["paint_ms"] = stage[3] / iterations;
    // Mean wall time of one update as a share of the 50 ms budget (below 1 keeps the budget).
    state.counters["budget"] = total / double(std::max<int64_t>(1, state.iterations())) / 50.0;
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
