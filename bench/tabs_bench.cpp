// The tab lists' refills on the main thread: the presence tab over 10,000 extensions and the recents tab over
// 2,000 calls (first chunk of 20, then 180 and 200 each, as the session sends them). Each pass must stay
// under 50 ms; the counter budget_ratio is the measured time over that budget (below 1 is within it).
// Drawing the presence list with one member whose name the PBX sent as a megabyte, against the same list
// with an ordinary name: draw_ratio is the one's time over the other's, near 1 while records keep cut names.
#include "app/core/MainLoop.h"
#include "app/core/QtMainLoop.h"
#include "app/kelvo/QKContacts.h"
#include "app/model/BridgesMap.h"
#include "app/model/PresenceGroup.h"
#include "app/model/PresenceItem.h"
#include "app/model/UICallHistoryChunk.h"
#include "app/schema/GenericMessage.pb.h"
#include "app/tabs/StartupPresenceView.h"
#include "app/tabs/StartupRecentsView.h"
#include "app/tabs/tests/TabFakes.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <chrono>

namespace {

constexpr double kBudgetMs = 50.0;

struct Kit {
    FakeTabModelServices services;
    FakeTabSession session;
    FakeTabHub hub;
    TabDeps deps;
    Kit() {
        ModelServices::setInstance(&services);
        deps.session = &session;
        deps.hub = &hub;
    }
    ~Kit() { ModelServices::setInstance(nullptr); }
};

// Times one refill and keeps the slowest in `worst` (ms).
template <typename Refill>
void timeRefill(double& worst, Refill&& refill) {
    const auto t0 = std::chrono::steady_clock::now();
    refill();
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    worst = std::max(worst, ms);
}

void report(benchmark::State& state, int rows, double worst) {
    state.counters["rows"] = rows;
    state.counters["worst_ms"] = worst;
    state.counters["budget_ratio"] = worst / kBudgetMs;
}

void BM_PresenceRefill10000(benchmark::State& state) {
    Kit kit;
    BridgesMap map;
    fillBridges(map, kit.hub.sw, 10000);
    StartupPresenceView tab(kit.deps);
    tab.configure();
    tab.resize(360, 600);
    double worst = 0;
    for (auto _ : state) {
        timeRefill(worst, [&] { tab.onQKGotBridges2(&map); });
        benchmark::DoNotOptimize(tab.tableGetNumberOfRows());
    }
    report(state, tab.tableGetNumberOfRows(), worst);
}
BENCHMARK(BM_PresenceRefill10000)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_RecentsRefill2000(benchmark::State& state) {
    Kit kit;
    StartupRecentsView tab(kit.deps);
    tab.configure();
    tab.resize(360, 600);
    const auto all = historyChunk(1, 2000);
    double worst = 0;
    for (auto _ : state) {
        tab.assignMTCookie(1);
        size_t at = 0;
        int op = 0;
        while (at < all->m_records.size()) {
            const size_t n = at == 0 ? 20 : at == 20 ? 180 : 200;
            auto c = std::make_shared<UICallHistoryChunk>();
            c->m_mtCookie = 1;
            c->m_operation = op;
            op = 2;
            for (size_t i = at; i < std::min(all->m_records.size(), at + n); ++i)
                c->m_records.push_back(all->m_records[i]);
            at += n;
            c->m_bLast = at >= all->m_records.size();
            timeRefill(worst, [&] { tab.onCallHistoryChanged(c); });
        }
        benchmark::DoNotOptimize(tab.tableGetNumberOfRows());
    }
    report(state, tab.tableGetNumberOfRows(), worst);
}
BENCHMARK(BM_RecentsRefill2000)->Unit(benchmark::kMillisecond)->Iterations(10);

// The presence list of 200 members whose first member's first name came from the PBX as `firstName`.
struct DrawnList {
    BridgesMap map;
    StartupPresenceView tab;
    DrawnList(Kit& kit, const std::string& firstName) : tab(kit.deps) {
        fillBridges(map, kit.hub.sw, 200);
        Kelvo::Notifications::Contact raw;
        raw.set_id(1);
        raw.set_contacttype(Kelvo::Notifications::ContactExtension);
        raw.set_firstname(firstName);
        std::vector<BridgePtr> bridges;
        map.getCopy(bridges);
        bridges.at(0)->m_groups.at(0)->items.at(0)->pbitem->firstname =
            kelvo::newPhonebookContact(raw, {})->firstname;
        tab.configure();
        tab.resize(360, 600);
        tab.onQKGotBridges2(&map);
    }
    double drawMs() {
        const auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(tab.grab());
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    }
};

void BM_PresenceDrawHugeName(benchmark::State& state) {
    Kit kit;
    DrawnList normal(kit, "Ann");
    DrawnList huge(kit, std::string(size_t(1) << 20, 'N'));
    normal.drawMs();  // the first drawing of each loads fonts and styles
    huge.drawMs();
    double normalMs = 0, hugeMs = 0;
    for (auto _ : state) {
        normalMs += normal.drawMs();
        hugeMs += huge.drawMs();
    }
    const double n = double(state.iterations());
    state.counters["normal_ms"] = normalMs / n;
    state.counters["huge_ms"] = hugeMs / n;
    state.counters["draw_ratio"] = hugeMs / normalMs;
}
BENCHMARK(BM_PresenceDrawHugeName)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QtMainLoop loop;
    MainLoop::setInstance(&loop);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
