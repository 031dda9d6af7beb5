// The engine's closures on the stack's worker thread: an ordered heap of entries under one stack
// timer armed for the earliest, so the stack's timer count does not grow with pending work.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "base/MTObjects.h"

class TimerHeap {
public:
    using Closure = std::function<void()>;
    using Owner = MTObjects::THolder<MTObjects::MTReferencedTypeBase>;
    // Opaque; never reused within the process, so a stale handle cannot cancel a newer entry.
    using Handle = uint64_t;
    static constexpr Handle kNullHandle = 0;

    TimerHeap();
    ~TimerHeap();
    TimerHeap(const TimerHeap&) = delete;
    TimerHeap& operator=(const TimerHeap&) = delete;

    // Runs the closure on the worker after delayMs (again every delayMs when periodic). The owner is
    // kept alive until the entry is gone and identifies it for CancelAll. Any thread; throws
    // std::runtime_error when the calling thread cannot be registered with the stack.
    Handle Schedule(Owner owner, Closure fn, int32_t delayMs, bool periodic);
    Handle ScheduleImmediate(Owner owner, Closure fn);
    // On the worker thread: runs the closure now and returns kNullHandle. Elsewhere: ScheduleImmediate.
    Handle ScheduleImmediateOrRun(Owner owner, Closure fn);

    // Number of entries removed (0 or 1). A running one-shot entry is no longer pending: 0.
    int Cancel(Handle handle);
    int CancelAll(const Owner& owner);
    // Drops every entry without touching the stack timer; for use after the stack is gone.
    void Clear();

    void LogStats() const {}

    // Pending entries (for tests and diagnostics).
    size_t size() const;

    struct Impl;

private:
    std::shared_ptr<Impl> m_impl;
};
