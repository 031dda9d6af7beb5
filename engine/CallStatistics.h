// A call's derived media quality: snapshots of one RTP stream's receive and jitter-buffer counters, kept
// in a rolling trace over a 5 s window, and the calculator that turns the window's oldest and newest
// snapshot into one quality figure. Plain values with no clock of their own (snapshot times are given),
// no threads; PjsipCall keeps one trace per media line under its statistics lock.
#pragma once

#include <cstdint>
#include <list>

#include "engine/StatisticsPack.h"

namespace _qor::pjvce::statistics {

struct Difference {
    uint64_t avgDelay = 0;
    uint64_t burst = 0;
    uint64_t jbLost = 0;
    uint64_t jbDiscard = 0;
    uint64_t jbEmpty = 0;
    uint64_t rxLoss = 0;
    uint64_t rxDiscard = 0;
    uint64_t rxReorder = 0;
    uint64_t rxDup = 0;
    int64_t time = 0;  // ns
};

struct Snapshot {
    uint64_t time = 0;  // steady clock, ns
    uint64_t frameSize = 0;
    uint64_t avgDelay = 0;  // ms
    uint64_t burst = 0;     // frames
    uint64_t jbLost = 0;
    uint64_t jbDiscard = 0;
    uint64_t jbEmpty = 0;
    uint64_t rxLoss = 0;
    uint64_t rxDiscard = 0;
    uint64_t rxReorder = 0;
    uint64_t rxDup = 0;

    static Snapshot FromPack(const pj::StatisticsPack& pack, uint64_t timeNs);
};

// Counters are subtracted in unsigned arithmetic; frameSize is not subtracted.
Difference operator-(const Snapshot& a, const Snapshot& b);

using Snapshots = std::list<Snapshot>;  // newest first

struct Quality {
    double quality = 1.0;
    double qualityKnown = 0.0;
    double secondary = 1.0;
    double secondaryKnown = 0.0;
};

class Calculator {
public:
    // From the newest and the oldest snapshot of fresh and history; expired is not used.
    static Quality Calc(const Snapshots& fresh, const Snapshots& history, const Snapshots& expired);
};

}  // namespace _qor::pjvce::statistics

namespace _qor::pjvce {

class Statrace {
public:
    static constexpr int64_t kWindowNs = 5'000'000'000;

    statistics::Snapshots history;  // evaluated, newest first
    statistics::Snapshots fresh;    // not evaluated yet, newest first
    int64_t window = kWindowNs;

    // Adds a new snapshot to fresh.
    void Add(const statistics::Snapshot& s) { fresh.push_front(s); }
    // Moves every history snapshot older than the first one before `cutoff` out and returns them, so
    // history keeps one snapshot at least a window old.
    statistics::Snapshots Cleanup(int64_t cutoff);
    // Drops what fell out of the window, calls fn(fresh, history, expired), then moves fresh into history.
    template <class F>
    void Update(F&& fn) {
        statistics::Snapshots expired;
        if (!fresh.empty()) {
            expired = Cleanup(static_cast<int64_t>(fresh.front().time) - window);
        } else if (!history.empty()) {
            expired = Cleanup(static_cast<int64_t>(history.front().time) - window);
        }
        fn(static_cast<const statistics::Snapshots&>(fresh),
           static_cast<const statistics::Snapshots&>(history),
           static_cast<const statistics::Snapshots&>(expired));
        history.splice(history.begin(), fresh);
    }
    void Clear() {
        history.clear();
        fresh.clear();
    }
};

}  // namespace _qor::pjvce
