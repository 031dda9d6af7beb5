#include "engine/StatisticsSampler.h"

#include "engine/PjsipCall.h"
#include "stack/Worker.h"

using MTObjects::THolder;

StatisticsSampler& StatisticsSampler::instance() {
    static StatisticsSampler& sampler = []() -> StatisticsSampler& {
        static StatisticsSampler s(PjsipCall::kStatisticsPeriodMs);
        // As a worker timer's closure would be, the calls are let go when the worker stops.
        qp::stack::Worker::instance().addStopHook([] { instance().clear(); });
        return s;
    }();
    return sampler;
}

void StatisticsSampler::add(THolder<PjsipCall> call) {
    const PjsipCall* key = call.get();
    if (key == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> l(m_mutex);
    const uint64_t now = qp::stack::Worker::tickMs();
    if (m_queue.add(key, std::move(call), now)) {
        armLocked(now);
    }
}

void StatisticsSampler::remove(const PjsipCall* call) {
    std::optional<THolder<PjsipCall>> gone;
    {
        std::lock_guard<std::mutex> l(m_mutex);
        gone = m_queue.remove(call);
    }
    // The last reference may go here, outside the lock.
}

bool StatisticsSampler::contains(const PjsipCall* call) const {
    std::lock_guard<std::mutex> l(m_mutex);
    return m_queue.contains(call);
}

void StatisticsSampler::clear() {
    std::vector<THolder<PjsipCall>> gone;
    std::lock_guard<std::mutex> l(m_mutex);
    gone = m_queue.clear();
    m_timer.cancel();
}

void StatisticsSampler::armLocked(uint64_t nowMs) {
    const std::optional<uint64_t> due = m_queue.nextDueMs();
    if (!due) {
        return;
    }
    // A timer firing early finds nothing due and arms for the front then; one firing late would delay it.
    if (m_armedForMs <= *due && m_timer.isPending()) {
        return;
    }
    m_armedForMs = *due;
    m_timer.start(*due > nowMs ? *due - nowMs : 0, [this] { onTimer(); });
}

void StatisticsSampler::onTimer() {
    std::vector<THolder<PjsipCall>> due;
    {
        std::lock_guard<std::mutex> l(m_mutex);
        const uint64_t now = qp::stack::Worker::tickMs();
        due = m_queue.takeDue(now);
        armLocked(now);
    }
    for (const THolder<PjsipCall>& call : due) {
        call->UpdateStatistics();
    }
}
