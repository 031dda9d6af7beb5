// Contacts store: building a store of 100,000 contacts with 3 numbers each, and number lookups per second
// (hits, misses, bridged numbers), each measured against a plain hash-map lookup of the same keys in the same
// run ("x_hashmap" is store time / hash-map time).
#include "app/model/BridgesMap.h"
#include "app/model/ContactsMap.h"
#include "app/model/ModelServices.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <unordered_map>
#include <vector>

namespace {

// Fills a contacts store with generated records and times both the filling and number lookups in
// it. One World, made on first use and shared by the benchmarks, holds the store, a bridge to a
// remote PBX and three lists of keys. BenchServices links the two sides by passing bridge lookups
// on to the BridgesMap. Since the lookup benchmarks use the same store, whatever one run leaves in
// it is there for the next.
constexpr int kContacts = 100000;
constexpr int kBridged = 10000;  // of them, on a remote PBX reached with prefix 8

// Lets std::unordered_map hash its keys with Qt's own qHash.
struct QStringHash {
    size_t operator()(const QString& s) const { return qHash(s); }
};

class BenchServices : public ModelServices {
public:
    bool hasSession() const override { return true; }
    bool isClosing() const override { return false; }
    BridgePtr lookupBridgeForNumber(const QString& number) const override {
        // Without a map the answer is null, that is, no bridge; World sets the pointer right after
        // installing the services.
        return bridges ? bridges->lookupBridgeForNumber(number) : nullptr;
    }
    BridgesMap* bridges = nullptr;
};

// Registers its own member as the global ModelServices instance, so it has to live as long as
// lookups are made. The store is declared after the services and the bridges and is therefore
// destroyed before them.
struct World {
    BenchServices services;
    BridgesMap bridges;
    BridgePtr branch;
    std::unique_ptr<ContactsMap> store;
    std::vector<QString> hits, misses, bridged;

    World() {
        ModelServices::setInstance(&services);
        services.bridges = &bridges;
        branch = std::make_shared<NSBridge>();
        branch->m_name = QStringLiteral("Branch");
        branch->m_vex = QStringLiteral("800");
        branch->setPrefix(QStringLiteral("8"));
        // Five digits follow the prefix, matching the remote extensions 10000 to 19999: extension
        // 10003 is dialled as 810003.
        branch->m_nDigits = 5;
        bridges.mergeBridge(branch);
        store = build(makeContacts(branch));
        // Every seventh contact gives keys spread over the whole store. For i = 10003 they are the
        // mobile number 01700010003 and the extension 110003.
        for (int i = 0; i < kContacts; i += 7) {
            hits.push_back(QStringLiteral("0170%1").arg(i, 7, 10, QLatin1Char('0')));
            hits.push_back(QString::number(100000 + i));
            // Generated numbers start with 0170 or +4930, so nothing in the store begins with
            // 0999.
            misses.push_back(QStringLiteral("0999%1").arg(i, 7, 10, QLatin1Char('0')));
        }
        // For i = 3 the keys are 810003 and 860003. The second kind starts at 60000 behind the
        // prefix, well above the last remote extension, 19999.
        for (int i = 0; i < kBridged; i += 3) {
            bridged.push_back(QStringLiteral("8%1").arg(10000 + i));         // extension of the branch
            bridged.push_back(QStringLiteral("8%1").arg(60000 + i % 9999));  // unknown there: pseudo-contact
        }
    }

    static std::vector<ContactPtr> makeContacts(const BridgePtr& branch) {
        std::vector<ContactPtr> list;
        list.reserve(kContacts);
        for (int i = 0; i < kContacts; ++i) {
            auto c = ContactPhonebookItem::create();
            const bool remote = i < kBridged;
            c->contactid = i + 1;
            c->kelvoid = i + 1;
            c->firstname = QStringLiteral("First%1").arg(i);
            // Remote and local extensions cannot collide: contact 5 gets 10005, while contact
            // 10000, the first local one, gets 110000.
            c->setExtension(remote ? QString::number(10000 + i) : QString::number(100000 + i));
            c->setDef_mobile(QStringLiteral("0170%1").arg(i, 7, 10, QLatin1Char('0')));
            c->setOpt_business(QStringLiteral("+4930%1").arg(i, 7, 10, QLatin1Char('0')));
            if (remote)
                c->setBridge(branch);
            list.push_back(std::move(c));
        }
        return list;
    }

    // Adding the records and building the number index (the records themselves exist already).
    static std::unique_ptr<ContactsMap> build(std::vector<ContactPtr> list) {
        auto store = std::make_unique<ContactsMap>();
        store->addContacts(list, false);
        store->lookupNumber2(QStringLiteral("x"));  // the first lookup builds the number index
        return store;
    }
};

World& world() {
    // Built at the first call. The benchmarks call this before their timed loops, so the cost of
    // setting up is not measured.
    static World w;
    return w;
}

void BM_BuildStore(benchmark::State& state) {
    World& w = world();
    for (auto _ : state) {
        // Making the records is kept out of the measured time, and so is destroying the store
        // below.
        state.PauseTiming();
        std::vector<ContactPtr> list = World::makeContacts(w.branch);
        state.ResumeTiming();
        auto store = World::build(std::move(list));
        benchmark::DoNotOptimize(store.get());
        state.PauseTiming();
        store.reset();
        state.ResumeTiming();
    }
    state.counters["contacts"] = kContacts;
}
BENCHMARK(BM_BuildStore)->Unit(benchmark::kMillisecond)->Iterations(3);

// One pass over the keys through the store and through a plain hash map of the same keys.
void lookups(benchmark::State& state, const std::vector<QString>& keys, bool noCache) {
    World& w = world();
    std::unordered_map<QString, ContactPtr, QStringHash> plain;
    // Each key is looked up once here, so the store has seen them all before timing starts. A key
    // that occurs twice keeps its first entry in the map.
    for (const QString& k : keys)
        plain.emplace(k, w.store->lookupNumber(k, false));
    using Clock = std::chrono::steady_clock;
    double storeNs = 0, mapNs = 0;
    for (auto _ : state) {
        // Both passes run back to back in the same iteration, so changes in machine load affect
        // them alike.
        auto t0 = Clock::now();
        for (const QString& k : keys)
            benchmark::DoNotOptimize(w.store->lookupNumber(k, noCache));
        auto t1 = Clock::now();
        for (const QString& k : keys)
            benchmark::DoNotOptimize(plain.find(k));
        auto t2 = Clock::now();
        const double s = std::chrono::duration<double, std::nano>(t1 - t0).count();
        storeNs += s;
        mapNs += std::chrono::duration<double, std::nano>(t2 - t1).count();
        // Only the store's pass counts as iteration time; the map's pass shows up in the ratio
        // alone. This takes effect through UseManualTime at registration.
        state.SetIterationTime(s / 1e9);
    }
    // One iteration goes through the whole key list, so items per second are single lookups per
    // second.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * keys.size()));
    state.counters["x_hashmap"] = mapNs > 0 ? storeNs / mapNs : 0;
}

void BM_LookupHits(benchmark::State& s) {
    lookups(s, world().hits, false);
}
// Same keys as BM_LookupHits with only the last argument changed, so the difference between the
// two results is the effect of that argument.
void BM_LookupHitsNoCache(benchmark::State& s) {
    lookups(s, world().hits, true);
}
void BM_LookupMisses(benchmark::State& s) {
    lookups(s, world().misses, false);
}
void BM_LookupBridged(benchmark::State& s) {
    lookups(s, world().bridged, false);
}
void BM_LookupBridgedNoCache(benchmark::State& s) {
    lookups(s, world().bridged, true);
}
BENCHMARK(BM_LookupHits)->UseManualTime();
BENCHMARK(BM_LookupHitsNoCache)->UseManualTime();
BENCHMARK(BM_LookupMisses)->UseManualTime();
BENCHMARK(BM_LookupBridged)->UseManualTime();
BENCHMARK(BM_LookupBridgedNoCache)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
