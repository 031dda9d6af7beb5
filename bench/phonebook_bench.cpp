// The whole phonebook of 100,000 contacts from the fake PBX over loopback into the session's contacts store,
// beside the same answer bytes decoded and stored without the network, in one run. The fake PBX runs on a
// thread of its own and sends an answer made before the timed part, so the loopback run times the client
// alone; it also reports the longest pass of the main thread's event loop, which is then the client's alone:
// in wall time ("max_block_ms", which on a busy machine includes time given to other threads) and in the
// main thread's own CPU time ("max_block_cpu_ms").
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <algorithm>
#include <ctime>
#include <functional>

#include "app/core/CoreLog.h"
#include "app/core/QtMainLoop.h"
#include "app/kelvo/QKHub.h"
#include "app/kelvo/QKSession.h"
#include "app/kelvo/QKSessionHandlers.h"
#include "app/kelvo/QKTimings.h"
#include "app/model/ContactsMap.h"
#include "app/schema/GenericMessage.pb.h"
#include "app/schema/Wire.h"
#include "testing/fakepbx/FakePbx.h"

namespace kn = Kelvo::Notifications;

namespace {

constexpr int kContacts = 100000;

struct Hub : QKHub {
    QKSession* current = nullptr;
    QKSession* qkGetSession(int n) override { return current && current->number() == n ? current : nullptr; }
    QKSession* currentSession() const override { return current; }
    void setCurrentSession(QKSession* s) override { current = s; }
};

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

// Runs the loop until done; `longest` gets the longest single pass.
bool spin(const std::function<bool()>& done, Longest* longest = nullptr, int ms = 60000) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms) {
        QElapsedTimer pass;
        pass.start();
        const double cpu = threadCpuMs();
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 1);
        if (longest) {
            longest->wallMs = std::max(longest->wallMs, double(pass.nsecsElapsed()) / 1e6);
            longest->cpuMs = std::max(longest->cpuMs, threadCpuMs() - cpu);
        }
    }
    return done();
}

QtMainLoop& mainLoop() {
    static QtMainLoop loop;
    MainLoop::setInstance(&loop);
    return loop;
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
        if (session) {
            session->release2(true);
            spin([this] { return session == nullptr; });
        }
        onPbxThread(&pbxContext, [this] { pbx.reset(); });
        pbxThread.quit();
        pbxThread.wait();
        QKHub::setInstance(nullptr);
    }

    void login() {
        session = new QKSession(1);
        session->setHandlers(&counter);
        session->createSession2(&session, baseUrl, baseUrl, "101", "secret", "acc");
        session->cmdLogin();
        // The first-login burst fetches the phonebook once.
        spin([this] { return counter.myInfo == 1 && counter.contacts == 1; });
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
    bed.login();
    Longest longest;
    for (auto _ : state) {
        const int before = bed.counter.contacts;
        bed.session->cmdGetContacts();
        spin([&] { return bed.counter.contacts == before + 1; }, &longest);
    }
    state.counters["contacts"] = double(bed.session->contactsMap().count());
    state.counters["max_block_ms"] = longest.wallMs;
    state.counters["max_block_cpu_ms"] = longest.cpuMs;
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
    QCoreApplication app(argc, argv);
    corelog::setSink([](const QString&) {});
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
