// The whole phonebook of 100,000 contacts from the fake PBX over loopback into the session's contacts store,
// beside the same answer bytes decoded and stored without the network, in one run. The fake PBX runs on a
// thread of its own and sends an answer made before the timed part, so the loopback run times the client
// alone; it also reports the longest pass of the main thread's event loop, which is then the client's alone:
// in wall time ("max_block_ms", which on a busy machine includes time given to other threads) and in the
// main thread's own CPU time ("max_block_cpu_ms"); per repetition ("block_ms_N"), for the log-in with the
// process's first phonebook ("login_block_ms") and for letting the session go ("logout_block_ms").
// QP_STALL_TRACE_MS=N prints the main thread's stack whenever a pass runs past N ms.
#include <benchmark/benchmark.h>

#include <execinfo.h>
#include <pthread.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <csignal>
#include <ctime>
#include <functional>
#include <thread>

#include "app/kelvo/QKSession.h"
#include "app/kelvo/QKSessionHandlers.h"
#include "app/kelvo/QKTimings.h"
#include "app/model/ContactsMap.h"
#include "app/schema/GenericMessage.pb.h"
#include "app/schema/Wire.h"
#include "bench/BenchKelvo.h"
#include "testing/fakepbx/FakePbx.h"

namespace kn = Kelvo::Notifications;
using benchkelvo::Hub;
using benchkelvo::mainLoop;

namespace {

constexpr int kContacts = 100000;

struct Counter : QKSessionHandlers {
    int myInfo = 0;
    int contacts = 0;
    void onPushed(QKSession&, const kn::GenericMessage&, bool first) override { myInfo += first ? 1 : 0; }
    void onAnswer(QKSession&, const QString& request, const kn::GenericMessage&, int) override {
        contacts += request == QLatin1String("GetContacts") ? 1 : 0;
    }
};

// Runs fn on the fake PBX's thread and waits for it.
void onPbxThread(QObject* context, const std::function<void()>& fn) {
    QMetaObject::invokeMethod(context, fn, Qt::BlockingQueuedConnection);
}

double threadCpuMs() {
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
bool spin(const std::function<bool()>& done, Longest* longest = nullptr, int ms = 60000) {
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

void fillPhonebook(fakepbx::PbxState& state) {
    state.phonebook.clear();
    state.phonebook.reserve(kContacts);
    for (int i = 0; i < kContacts; ++i) {
        fakepbx::PhonebookEntry e;
        e.id = 1000 + i;
        e.type = i % 3 == 0 ? 2 : 1;
        e.firstName = QStringLiteral("First%1").arg(i);
        e.lastName = QStringLiteral("Last%1").arg(i);
        e.number = QStringLiteral("+4930%1").arg(1000000 + i);
        e.company = QStringLiteral("Company %1").arg(i % 500);
        e.addresses = {QStringLiteral("0170%1").arg(i), {}, {}, QStringLiteral("030%1").arg(i)};
        state.phonebook.push_back(e);
    }
}

class Bed {
public:
    Bed() {
        mainLoop();
        QKHub::setInstance(&hub);
        QKTimings t;
        t.listenerDelay = std::chrono::milliseconds(0);
        QKTimings::setCurrent(t);
        pbxThread.start();
        pbxContext.moveToThread(&pbxThread);
        onPbxThread(&pbxContext, [this] {
            fakepbx::Options options;
            options.addpIntervalMs = 0;
            pbx = std::make_unique<fakepbx::FakePbx>(options);
            pbx->stream().pushBridgeAfterMyInfo = false;
            fillPhonebook(pbx->state());
            kn::GenericMessage answer;
            pbx->phonebookAnswer(answer);
            fakepbx::CommandFault ready;
            ready.body = fakepbx::FakePbx::answerBody(answer);
            pbx->setCommandFault(104, ready, false);
            pbx->listen();
            baseUrl = pbx->baseUrl();
        });
    }
    ~Bed() {
        logout();
        onPbxThread(&pbxContext, [this] { pbx.reset(); });
        pbxThread.quit();
        pbxThread.wait();
        QKHub::setInstance(nullptr);
    }

    // Ends the session; `longest` gets the longest pass until it is gone.
    void logout(Longest* longest = nullptr) {
        if (session) {
            session->release2(true);
            spin([this] { return session == nullptr; }, longest);
        }
    }

    void login(Longest* longest = nullptr) {
        session = new QKSession(1);
        session->setHandlers(&counter);
        session->createSession2(&session, baseUrl, baseUrl, "101", "secret", "acc");
        session->cmdLogin();
        // The first-login burst fetches the phonebook once.
        spin([this] { return counter.myInfo == 1 && counter.contacts == 1; }, longest);
    }

    Hub hub;
    Counter counter;
    QThread pbxThread;
    QObject pbxContext;
    std::unique_ptr<fakepbx::FakePbx> pbx;  // lives on pbxThread
    QString baseUrl;
    QKSession* session = nullptr;
};

void BM_PhonebookOverLoopback(benchmark::State& state) {
    Bed bed;
    // The process's first phonebook comes with the log-in: first-use costs show there first.
    Longest first;
    bed.login(&first);
    state.counters["login_block_ms"] = first.wallMs;
    Longest longest;
    int repetition = 0;
    for (auto _ : state) {
        const int before = bed.counter.contacts;
        Longest pass;
        bed.session->cmdGetContacts();
        spin([&] { return bed.counter.contacts == before + 1; }, &pass);
        // Each repetition's longest pass: the first ones are where first-use costs would show.
        state.counters["block_ms_" + std::to_string(++repetition)] = pass.wallMs;
        longest.wallMs = std::max(longest.wallMs, pass.wallMs);
        longest.cpuMs = std::max(longest.cpuMs, pass.cpuMs);
    }
    state.counters["contacts"] = double(bed.session->contactsMap().count());
    state.counters["max_block_ms"] = longest.wallMs;
    state.counters["max_block_cpu_ms"] = longest.cpuMs;
    // Letting go of a session that holds the whole phonebook.
    Longest logout;
    bed.logout(&logout);
    state.counters["logout_block_ms"] = logout.wallMs;
}

void BM_PhonebookInMemory(benchmark::State& state) {
    mainLoop();
    Hub hub;
    QKHub::setInstance(&hub);
    fakepbx::FakePbx pbx;
    fillPhonebook(pbx.state());
    kn::GenericMessage answer;
    pbx.phonebookAnswer(answer);
    const std::string bytes = schema::serialize(answer);
    QKSession session(-1);
    for (auto _ : state) {
        kn::GenericMessage decoded;
        schema::parse(bytes, decoded);
        session.onGotContacts(decoded.lookupresult(), decoded.lookupresult().entries_size());
    }
    state.counters["contacts"] = double(session.contactsMap().count());
    state.SetBytesProcessed(int64_t(bytes.size()) * state.iterations());
    QKHub::setInstance(nullptr);
}

}  // namespace

BENCHMARK(BM_PhonebookOverLoopback)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_PhonebookInMemory)->Unit(benchmark::kMillisecond)->Iterations(5);

int main(int argc, char** argv) {
    return benchkelvo::runBenchmarks(argc, argv);
}
