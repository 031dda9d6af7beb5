#include "engine/TimerHeap.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <vector>

#include "engine/EngineLog.h"
#include "engine/StackThread.h"
#include "stack/Worker.h"

using qp::stack::Worker;

struct TimerHeap::Impl : std::enable_shared_from_this<TimerHeap::Impl> {
    struct TimerEntry {
        Owner owner;
        Closure fn;
        uint64_t seq = 0;
        int32_t delayMs = 0;
        bool periodic = false;
        uint64_t deadlineMs = 0;  // the worker's monotonic tick clock
    };
    // Shared so that a running entry outlives its removal from the heap until its closure returns.
    using EntryPtr = std::shared_ptr<TimerEntry>;

    // std heap functions keep the greatest element at the front: "greater" here means due earlier.
    static bool CompareTimers(const EntryPtr& a, const EntryPtr& b) {
        if (a->deadlineMs != b->deadlineMs) {
            return a->deadlineMs > b->deadlineMs;
        }
        return a->seq > b->seq;
    }

    // Under cs: arm the one stack timer for the front entry.
    void ReschedulePjsipTimer() {
        if (heap.empty()) {
            timer.cancel();
            return;
        }
        const uint64_t now = Worker::tickMs();
        const uint64_t due = heap.front()->deadlineMs;
        const uint64_t delay = due > now ? due - now : 0;
        std::weak_ptr<Impl> weak = weak_from_this();
        timer.start(delay, [weak] {
            if (auto self = weak.lock()) {
                self->OnTimer();
            }
        });
    }

    void OnTimer() {
        MTObjects::SynchLocker<> lock(cs);
        if (heap.empty()) {
            return;
        }
        const uint64_t now = Worker::tickMs();
        while (!heap.empty() && heap.front()->deadlineMs <= now) {
            std::pop_heap(heap.begin(), heap.end(), CompareTimers);
            EntryPtr entry = std::move(heap.back());
            heap.pop_back();
            if (entry->periodic) {
                entry->deadlineMs = Worker::tickMs() + static_cast<uint64_t>(entry->delayMs);
                heap.push_back(entry);
                std::push_heap(heap.begin(), heap.end(), CompareTimers);
            }
            {
                MTObjects::SynchUnlocker<> unlock(cs);
                try {
                    entry->fn();
                } catch (const std::exception& e) {
                    VceLog(1, "TimerHeap", "a scheduled closure failed: %s", e.what());
                } catch (...) {
                    VceLog(1, "TimerHeap", "a scheduled closure failed");
                }
                // A one-shot entry (or a periodic one cancelled meanwhile) is destroyed here, without the
                // lock.
                entry.reset();
            }
        }
        ReschedulePjsipTimer();
    }

    // Under cs: drops the matching entries into `removed` and re-arms when the front changed.
    template <class Pred>
    int RemoveIf(Pred pred, std::vector<EntryPtr>& removed) {
        const TimerEntry* front = heap.empty() ? nullptr : heap.front().get();
        auto it = std::partition(heap.begin(), heap.end(), [&](const EntryPtr& e) { return !pred(*e); });
        const int count = static_cast<int>(heap.end() - it);
        if (count == 0) {
            return 0;
        }
        std::move(it, heap.end(), std::back_inserter(removed));
        heap.erase(it, heap.end());
        std::make_heap(heap.begin(), heap.end(), CompareTimers);
        const TimerEntry* newFront = heap.empty() ? nullptr : heap.front().get();
        if (newFront != front) {
            ReschedulePjsipTimer();
        }
        return count;
    }

    mutable MTObjects::CriticalSection cs;
    std::vector<EntryPtr> heap;
    uint64_t sequence = 0;
    qp::stack::WorkerTimer timer;
};

namespace {
void ensureRegistered() {
    if (!RegisterCurThreadInPjsip()) {
        throw std::runtime_error("Can't register current thread in pjsip");
    }
}
}  // namespace

TimerHeap::TimerHeap() : m_impl(std::make_shared<Impl>()) {}

TimerHeap::~TimerHeap() {
    Clear();
}

TimerHeap::Handle TimerHeap::Schedule(Owner owner, Closure fn, int32_t delayMs, bool periodic) {
    ensureRegistered();
    auto entry = std::make_shared<Impl::TimerEntry>();
    entry->owner = std::move(owner);
    entry->fn = std::move(fn);
    entry->periodic = periodic;
    // A periodic entry of period 0 would run again and again within one firing.
    entry->delayMs = std::max(delayMs, periodic ? 1 : 0);

    MTObjects::SynchLocker<> lock(m_impl->cs);
    entry->seq = ++m_impl->sequence;
    entry->deadlineMs = Worker::tickMs() + static_cast<uint64_t>(entry->delayMs);
    const Handle handle = entry->seq;
    m_impl->heap.push_back(std::move(entry));
    std::push_heap(m_impl->heap.begin(), m_impl->heap.end(), Impl::CompareTimers);
    // Re-arm when the new entry is the earliest, or when the stack timer is not armed at all
    // (the stack was stopped and started again since it was last armed).
    if (m_impl->heap.front()->seq == handle || !m_impl->timer.isPending()) {
        m_impl->ReschedulePjsipTimer();
    }
    return handle;
}

TimerHeap::Handle TimerHeap::ScheduleImmediate(Owner owner, Closure fn) {
    return Schedule(std::move(owner), std::move(fn), 0, false);
}

TimerHeap::Handle TimerHeap::ScheduleImmediateOrRun(Owner owner, Closure fn) {
    ensureRegistered();
    if (Worker::instance().isWorkerThread()) {
        fn();
        return kNullHandle;
    }
    return ScheduleImmediate(std::move(owner), std::move(fn));
}

int TimerHeap::Cancel(Handle handle) {
    if (handle == kNullHandle) {
        return 0;
    }
    std::vector<Impl::EntryPtr> removed;
    MTObjects::SynchLocker<> lock(m_impl->cs);
    return m_impl->RemoveIf([handle](const Impl::TimerEntry& e) { return e.seq == handle; }, removed);
}

int TimerHeap::CancelAll(const Owner& owner) {
    std::vector<Impl::EntryPtr> removed;
    MTObjects::SynchLocker<> lock(m_impl->cs);
    MTObjects::MTReferencedTypeBase* target = owner.get();
    return m_impl->RemoveIf([target](const Impl::TimerEntry& e) { return e.owner.get() == target; }, removed);
}

void TimerHeap::Clear() {
    std::vector<Impl::EntryPtr> removed;
    MTObjects::SynchLocker<> lock(m_impl->cs);
    removed.swap(m_impl->heap);
    m_impl->timer.cancel();
}

size_t TimerHeap::size() const {
    MTObjects::SynchLocker<> lock(m_impl->cs);
    return m_impl->heap.size();
}
