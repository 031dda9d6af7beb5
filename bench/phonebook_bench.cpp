// The whole phonebook of 100,000 contacts from the fake PBX over loopback into the session's contacts store,
// beside the same answer bytes decoded and stored without the network, in one run. The fake PBX runs on a
// thread of its own and sends an answer made before the timed part, so the loopback run times the client
// alone; it also reports the longest pass of the main thread's event loop, which is then the client's alone:
// in wall time ("max_block_ms", which on a busy machine includes time given to other threads) and in the
// main thread's own CPU time ("max_block_cpu_ms"); per repetition ("block_ms_N"), for the log-in with the
// process's first phonebook ("login_block_ms") and for letting the session go ("logout_block_ms").
// QP_STALL_TRACE_MS=N prints the main thread's stack whenever a pass runs past N ms.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QThread>
#include <algorithm>
#include <functional>
#include <thread>

#include "app/kelvo/QKSession.h"
#include "app/kelvo/QKSessionHandlers.h"
#include "app/kelvo/QKTimings.h"
#include "app/model/ContactsMap.h"
#include "app/schema/GenericMessage.pb.h"
#include "app/schema/Wire.h"
#include "bench/BenchKelvo.h"
#include "bench/StallProbe.h"
#include "testing/fakepbx/FakePbx.h"

namespace kn = Kelvo::Notifications;
using benchkelvo::Hub;
using benchkelvo::mainLoop;

namespace {

using benchstall::Longest;
using benchstall::spin;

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
