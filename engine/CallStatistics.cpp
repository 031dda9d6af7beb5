/*
 * Rates reception over a span of snapshots and trims the stored ones. FromPack() copies counters
 * into a snapshot, operator- takes the change between two, and Calc() turns the change from oldest
 * to newest into a quality. Lists are read newest first, and Cleanup() relies on that order too.
 */
#include "engine/CallStatistics.h"

#include <algorithm>
#include <cmath>

namespace _qor::pjvce::statistics {

Snapshot Snapshot::FromPack(const pj::StatisticsPack& pack, uint64_t timeNs) {
    Snapshot s;
    s.time = timeNs;
    s.frameSize = pack.jbuf.frameSize;
    s.avgDelay = pack.jbuf.avgDelay;
    s.burst = pack.jbuf.burst;
    s.jbLost = pack.jbuf.lost;
    s.jbDiscard = pack.jbuf.discard;
    s.jbEmpty = pack.jbuf.empty;
    s.rxLoss = pack.stat.rx.loss;
    s.rxDiscard = pack.stat.rx.discard;
    s.rxReorder = pack.stat.rx.reorder;
    s.rxDup = pack.stat.rx.dup;
    return s;
}

Difference operator-(const Snapshot& a, const Snapshot& b) {
    Difference d;
    d.avgDelay = a.avgDelay - b.avgDelay;
    d.burst = a.burst - b.burst;
    d.jbLost = a.jbLost - b.jbLost;
    d.jbDiscard = a.jbDiscard - b.jbDiscard;
    d.jbEmpty = a.jbEmpty - b.jbEmpty;
    d.rxLoss = a.rxLoss - b.rxLoss;
    d.rxDiscard = a.rxDiscard - b.rxDiscard;
    d.rxReorder = a.rxReorder - b.rxReorder;
    d.rxDup = a.rxDup - b.rxDup;
    d.time = static_cast<int64_t>(a.time - b.time);
    return d;
}

Quality Calculator::Calc(const Snapshots& fresh, const Snapshots& history, const Snapshots&) {
    Quality r;
    if (fresh.empty() && history.empty()) {
        return r;
    }
    const Snapshot& newest = fresh.empty() ? history.front() : fresh.front();
    const Snapshot& oldest = history.empty() ? fresh.back() : history.back();
    const Difference d = newest - oldest;
    // Also reached with a single snapshot, where every difference is 0. qualityKnown keeps its
    // default, and the frameSize test prevents a division by zero below.
    if (d.rxLoss == 0 || newest.frameSize == 0) {
        r.quality = 0.0;
        return r;
    }
    const uint64_t q = d.rxLoss / newest.frameSize;
    double j = 0.0;
    if (q != 0) {
        // Doubles: the sums of a peer's counters may be near the top of the range.
        const double lost =
            static_cast<double>(d.jbLost) + static_cast<double>(d.jbDiscard) + static_cast<double>(d.jbEmpty);
        // For rxLoss 14400 and frameSize 160, q is 90; with jbLost 5, jbDiscard 5 and jbEmpty 10,
        // j is 20 / 100 = 0.2. If o is 0, quality is 0.8 * 0.8 = 0.64.
        j = std::min(1.0, lost / (static_cast<double>(q) + static_cast<double>(d.jbEmpty)));
    }
    double o = 0.0;
    if (d.rxDiscard != 0) {
        const double misordered = static_cast<double>(d.rxDup) + static_cast<double>(d.rxReorder);
        o = std::min(1.0, misordered / (misordered + static_cast<double>(d.rxDiscard)));
    }
    r.quality = std::pow(1.0 - o, 1.5) * (1.0 - j) * (1.0 - j);
    r.qualityKnown = 1.0;
    return r;
}

}  // namespace _qor::pjvce::statistics

namespace _qor::pjvce {

statistics::Snapshots Statrace::Cleanup(int64_t cutoff) {
    statistics::Snapshots expired;
    auto it = std::find_if(history.begin(), history.end(), [cutoff](const statistics::Snapshot& s) {
        return static_cast<int64_t>(s.time) < cutoff;
    });
    // The first snapshot older than the cutoff stays and just those behind it move out: times 50,
    // 40, 30, 20 with cutoff 35 keep 30 and return 20.
    if (it != history.end()) {
        expired.splice(expired.begin(), history, std::next(it), history.end());
    }
    return expired;
}

}  // namespace _qor::pjvce
