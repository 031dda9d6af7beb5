// The whole phonebook of 100,000 contacts from the fake PBX over loopback into the session's contacts store,
// beside the same answer bytes decoded and stored without the network, in one run. The loopback run also
// reports the longest stretch the main thread spent in one pass of the event loop ("max_block_ms").
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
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

// Runs the loop until done; `longest` gets the longest single pass in milliseconds.
bool spin(const std::function<bool()>& done, double* longest = nullptr, int ms = 60000) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms) {
        QElapsedTimer pass;
        pass.start();
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 1);
        if (longest) {
            *longest = std::max(*longest, double(pass.nsecsElapsed()) / 1e6);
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
        fakepbx::Options options;
        options.addpIntervalMs = 0;
        pbx = std::make_unique<fakepbx::FakePbx>(options);
        pbx->stream().pushBridgeAfterMyInfo = false;
        fillPhonebook(pbx->state());
        pbx->listen();
    }
    ~Bed() {
        if (session) {
            session->release2(true);
            spin([this] { return session == nullptr; });
        }
        pbx.reset();
        QKHub::setInstance(nullptr);
    }

    void login() {
        session = new QKSession(1);
        session->setHandlers(&counter);
        session->createSession2(&session, pbx->baseUrl(), pbx->baseUrl(), "101", "secret", "acc");
        session->cmdLogin();
        // The first-login burst fetches the phonebook once.
        spin([this] { return counter.myInfo == 1 && counter.contacts == 1; });
    }

    Hub hub;
    Counter counter;
    std::unique_ptr<fakepbx::FakePbx> pbx;
    QKSession* session = nullptr;
};

void BM_PhonebookOverLoopback(benchmark::State& state) {
    Bed bed;
    bed.login();
    double longest = 0;
    for (auto _ : state) {
        const int before = bed.counter.contacts;
        bed.session->cmdGetContacts();
        spin([&] { return bed.counter.contacts == before + 1; }, &longest);
    }
    state.counters["contacts"] = double(bed.session->contactsMap().count());
    state.counters["max_block_ms"] = longest;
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
