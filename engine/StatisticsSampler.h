// The periodic statistics sampling of the engine's calls: every call with active media is sampled once a
// second on a phase of its own, and one worker timer serves all of them.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "base/MTObjects.h"
#include "stack/Worker.h"

class PjsipCall;

// Items due once a period each, on phases of their own: first one period after they join, then one period
// after each time they are taken. Every item waits the same period, so joining at the back keeps the queue
// in due order: the earliest is always at the front. Items are told apart by a key. Not thread-safe.
template <class T>
class PhaseQueue {
public:
    explicit PhaseQueue(uint64_t periodMs) : m_periodMs(periodMs > 0 ? periodMs : 1) {}

    // False when the key is queued already: it keeps its phase.
    bool add(const void* key, T item, uint64_t nowMs) {
        if (contains(key)) {
            return false;
        }
        m_queue.push_back({nowMs + m_periodMs, key, std::move(item)});
        return true;
    }
    // The item, when the key was queued.
    std::optional<T> remove(const void* key) {
        for (auto it = m_queue.begin(); it != m_queue.end(); ++it) {
            if (it->key == key) {
                T item = std::move(it->item);
                m_queue.erase(it);
                return item;
            }
        }
        return std::nullopt;
    }
    bool contains(const void* key) const {
        for (const Entry& e : m_queue) {
            if (e.key == key) {
                return true;
            }
        }
        return false;
    }
    // The items due at nowMs in due order, each queued again one period from now.
    std::vector<T> takeDue(uint64_t nowMs) {
        std::vector<T> due;
        while (!m_queue.empty() && m_queue.front().dueMs <= nowMs) {
            Entry e = std::move(m_queue.front());
            m_queue.pop_front();
            due.push_back(e.item);
            e.dueMs = nowMs + m_periodMs;
            m_queue.push_back(std::move(e));
        }
        return due;
    }
    std::optional<uint64_t> nextDueMs() const {
        return m_queue.empty() ? std::nullopt : std::optional<uint64_t>(m_queue.front().dueMs);
    }
    bool empty() const { return m_queue.empty(); }
    size_t size() const { return m_queue.size(); }
    // Hands the items over (to be released outside the owner's lock).
    std::vector<T> clear() {
        std::vector<T> out;
        for (Entry& e : m_queue) {
            out.push_back(std::move(e.item));
        }
        m_queue.clear();
        return out;
    }

private:
    struct Entry {
        uint64_t dueMs;
        const void* key;
        T item;
    };
    uint64_t m_periodMs;
    std::deque<Entry> m_queue;
};

// The calls whose statistics are sampled (PjsipCall::UpdateStatistics on the worker), each every period
// from when its media became active. One timer is armed for the earliest call due; it is left armed when
// calls leave (it then finds nothing due and is not armed again), so calls joining and leaving do not start
// and cancel stack timers while sampling goes on. The sampler holds each call it samples.
//
// Threads: any (one lock); the samples run on the worker without it.
class StatisticsSampler {
public:
    explicit StatisticsSampler(uint64_t periodMs) : m_queue(periodMs) {}
    // The engine's sampler (period PjsipCall::kStatisticsPeriodMs).
    static StatisticsSampler& instance();

    // A call already sampled keeps its phase.
    void add(MTObjects::THolder<PjsipCall> call);
    void remove(const PjsipCall* call);
    bool contains(const PjsipCall* call) const;
    // Drops every call (the engine's shutdown), without sampling.
    void clear();

private:
    // Under m_mutex: arms the timer for the front unless it already fires no later than that.
    void armLocked(uint64_t nowMs);
    void onTimer();

    mutable std::mutex m_mutex;
    PhaseQueue<MTObjects::THolder<PjsipCall>> m_queue;
    qp::stack::WorkerTimer m_timer;
    uint64_t m_armedForMs = 0;
};
