// A thread that runs a callback once a deadline passes: the watch behind a clock that acts only when
// something else is late (a sound device that stops asking for audio). Any thread moves the deadline with
// one system call (the kernel holds the timer), and a deadline moved away before it came wakes nobody, so
// a watch that is never needed costs no wake at all, where a thread that looks every frame costs a hundred
// wakes a second. One-shot: the callback arms it again when it wants to run again.
//
// Threads: arm() from any thread, also from the callback; the callback runs on the watch's own thread (at a
// low real-time priority where allowed, as it may send the calls' RTP). start()/stop() from the owner;
// stop() waits for a running callback, so the callback must not wait for the caller of stop(); no arm() may
// overlap stop() (it closes the timer), which the owner ensures.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

namespace qp::stack::media {

class DeadlineThread {
public:
    explicit DeadlineThread(std::function<void()> onDue);
    ~DeadlineThread();  // stops
    DeadlineThread(const DeadlineThread&) = delete;
    DeadlineThread& operator=(const DeadlineThread&) = delete;

    // Starts the thread, unarmed. False when the system gives no timer (out of descriptors).
    bool start();
    // Idempotent; the callback does not run after it returns.
    void stop();
    // The callback runs once the steady clock (microseconds since its epoch) reaches steadyUs, at once
    // when it already has. Replaces the deadline armed before, whether earlier or later.
    void arm(int64_t steadyUs);
    // How often the deadline was moved and the callback ran since construction: the watch's own cost
    // (a system call each, a wake each), for tests and benchmarks.
    uint64_t arms() const { return m_arms.load(std::memory_order_relaxed); }
    uint64_t runs() const { return m_runs.load(std::memory_order_relaxed); }

private:
    void run();

    std::function<void()> m_onDue;
    int m_timer = -1;  // timerfd on CLOCK_MONOTONIC, the steady clock's
    int m_quit = -1;   // eventfd: stop() writes it
    std::thread m_thread;
    std::atomic<uint64_t> m_arms{0}, m_runs{0};
};

// Asks for a low real-time priority for the calling thread, or failing that a raised nice level; neither
// is an error. For threads that keep the media's time. When the system refuses the real-time priority (an
// ordinary user has no right to it), the helper set below is told, from the refused thread.
void raiseMediaClockPriority();

// Someone who may ask for the priority on a thread's behalf (the desktop's real-time service): called with
// the refused thread's kernel id and the real-time priority it wanted. It runs on that media thread, so it
// must return at once, never waiting for an answer. Set once at start and cleared before it goes away;
// nullptr (the default) asks nobody.
using MediaClockPriorityHelper = void (*)(int64_t tid, int priority);
void setMediaClockPriorityHelper(MediaClockPriorityHelper helper);

}  // namespace qp::stack::media
