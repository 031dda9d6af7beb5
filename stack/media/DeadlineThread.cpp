#include "stack/media/DeadlineThread.h"

#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

namespace qp::stack::media {

namespace {
std::atomic<MediaClockPriorityHelper> g_priorityHelper{nullptr};
}  // namespace

void setMediaClockPriorityHelper(MediaClockPriorityHelper helper) {
    g_priorityHelper.store(helper);
}

// A busy machine must not hold the media's clocks back for tens of milliseconds. A low real-time priority
// costs nothing while they sleep.
void raiseMediaClockPriority() {
    sched_param sp{};
    sp.sched_priority = std::max(1, sched_get_priority_min(SCHED_FIFO));
    if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &sp) != 0) {
        const auto tid = int64_t(syscall(SYS_gettid));
        (void)setpriority(PRIO_PROCESS, id_t(tid), -10);
        if (MediaClockPriorityHelper helper = g_priorityHelper.load()) {
            helper(tid, sp.sched_priority);
        }
    }
}

DeadlineThread::DeadlineThread(std::function<void()> onDue) : m_onDue(std::move(onDue)) {}

DeadlineThread::~DeadlineThread() {
    stop();
}

bool DeadlineThread::start() {
    if (m_thread.joinable()) {
        return true;
    }
    m_timer = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    m_quit = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_timer < 0 || m_quit < 0) {
        stop();
        return false;
    }
    m_thread = std::thread([this] { run(); });
    return true;
}

void DeadlineThread::stop() {
    if (m_thread.joinable()) {
        const uint64_t one = 1;
        while (write(m_quit, &one, sizeof(one)) < 0 && errno == EINTR) {
        }
        m_thread.join();
    }
    for (int* fd : {&m_timer, &m_quit}) {
        if (*fd >= 0) {
            close(*fd);
            *fd = -1;
        }
    }
}

void DeadlineThread::arm(int64_t steadyUs) {
    if (m_timer < 0) {
        return;
    }
    itimerspec at{};
    // A zero time would disarm the timer: a deadline at or before the clock's start is due at once anyway.
    steadyUs = std::max<int64_t>(steadyUs, 1);
    at.it_value.tv_sec = time_t(steadyUs / 1000000);
    at.it_value.tv_nsec = long(steadyUs % 1000000) * 1000;
    (void)timerfd_settime(m_timer, TFD_TIMER_ABSTIME, &at, nullptr);
    m_arms.fetch_add(1, std::memory_order_relaxed);
}

void DeadlineThread::run() {
    raiseMediaClockPriority();
    pollfd fds[2] = {{m_timer, POLLIN, 0}, {m_quit, POLLIN, 0}};
    for (;;) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if ((fds[1].revents & POLLIN) != 0) {
            return;
        }
        uint64_t expired = 0;
        // Nothing to read when the deadline was moved after it passed and before this read: not due.
        if (read(m_timer, &expired, sizeof(expired)) == ssize_t(sizeof(expired)) && expired > 0) {
            m_runs.fetch_add(1, std::memory_order_relaxed);
            m_onDue();
        }
    }
}

}  // namespace qp::stack::media
