// The stall probe of the benchmarks that watch the main thread: it runs the Qt event loop pass by pass and
// keeps the longest pass, in wall time (which on a busy machine includes time given to other threads) and in
// the main thread's own CPU time. QP_STALL_TRACE_MS=N prints the main thread's stack whenever a pass runs
// past N ms. Header-only; main thread.
#pragma once

#include <execinfo.h>
#include <pthread.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <thread>

namespace benchstall {

inline double threadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

struct Longest {
    double wallMs = 0;  // includes time the machine gave to other threads
    double cpuMs = 0;   // the main thread's own work
};

// With QP_STALL_TRACE_MS=N set, a watchdog prints the main thread's stack to stderr every N ms while one
// pass of its loop runs longer than N ms: where a long pass spends its time.
class StallProbe {
public:
    static StallProbe& instance() {
        static StallProbe probe;
        return probe;
    }
    void passStarted() { m_started.store(now(), std::memory_order_release); }
    void passEnded() { m_started.store(0, std::memory_order_release); }

private:
    StallProbe() {
        const char* env = std::getenv("QP_STALL_TRACE_MS");
        m_limitNs = env ? int64_t(std::atoi(env)) * 1000000 : 0;
        if (m_limitNs <= 0)
            return;
        m_main = pthread_self();
        std::signal(SIGUSR2, [](int) {
            void* frames[64];
            const int n = backtrace(frames, 64);
            static const char line[] = "---- main thread stalled:\n";
            (void)!write(2, line, sizeof line - 1);
            backtrace_symbols_fd(frames, n, 2);
        });
        std::thread([this] {
            for (;;) {
                std::this_thread::sleep_for(std::chrono::nanoseconds(m_limitNs));
                const int64_t started = m_started.load(std::memory_order_acquire);
                if (started && now() - started > m_limitNs)
                    pthread_kill(m_main, SIGUSR2);
            }
        }).detach();
    }
    static int64_t now() {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
    }
    int64_t m_limitNs = 0;
    pthread_t m_main{};
    std::atomic<int64_t> m_started{0};
};

// Runs the loop until done; `longest` gets the longest single pass.
inline bool spin(const std::function<bool()>& done, Longest* longest = nullptr, int ms = 60000) {
    QElapsedTimer t;
    t.start();
    StallProbe& probe = StallProbe::instance();
    while (!done() && t.elapsed() < ms) {
        QElapsedTimer pass;
        pass.start();
        const double cpu = threadCpuMs();
        probe.passStarted();
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 1);
        probe.passEnded();
        if (longest) {
            longest->wallMs = std::max(longest->wallMs, double(pass.nsecsElapsed()) / 1e6);
            longest->cpuMs = std::max(longest->cpuMs, threadCpuMs() - cpu);
        }
    }
    return done();
}

}  // namespace benchstall
