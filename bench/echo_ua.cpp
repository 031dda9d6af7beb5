// An auto-answering line on the call engine, the far end's counterpart in bench/echo_delay.sh.
//
//   qp_echo_ua SIP_PORT REGISTRAR_PORT [--tone]
//
// Starts the engine with SIP on 127.0.0.1:SIP_PORT, registers one line (user 201) with the SIPp registrar on
// 127.0.0.1:REGISTRAR_PORT (testing/sipp/engine_registrar.xml), then answers every incoming call at once. The
// engine wires each answered call to the sound device both ways (PulseAudio when $PULSE_SERVER reaches one),
// so what the far end sends comes back through the device's playback and capture. --tone also connects a 440
// Hz tone to every call (for CPU comparisons with a peer that sends a sine). Prints "REGISTERED", "ANSWER
// <n>" and "ENDED <n>" lines; runs until SIGTERM/SIGINT. Threads: main waits for calls, another for the stop
// signal; the engine runs its own.
//
// qp_echo_ua links the engine and nothing above it, so that its memory and CPU are the engine's. The same
// program built as qp_echo_ua_rt also links the client of the desktop's real-time service (Qt, D-Bus): with
// QP_ECHO_UA_RT_SERVICE=1 in the environment, a media clock refused a real-time priority asks that service on
// the system bus, as the program does, its client answering on a Qt loop of its own in a third thread.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#ifdef QP_ECHO_UA_WITH_RT_SERVICE
#include <QCoreApplication>
#endif

#ifdef QP_ECHO_UA_WITH_RT_SERVICE
#include "app/platform/RealtimeService.h"
#endif
#include "engine/EngineStack.h"
#include "engine/IBizCallFactory.h"
#include "engine/ICall.h"
#include "engine/ILineSet.h"
#include "engine/ILineSetListener.h"
#include "engine/LineCfg.h"
#include "engine/LineSetCfg.h"
#include "engine/SipEngine.h"
#include "engine/tests/EngineFakes.h"
#include "engine/tests/SippPbx.h"
#include "stack/Worker.h"
#include "stack/call/CallControl.h"
#include "stack/media/MediaEndpoint.h"
#include "stack/media/ToneGenerator.h"

using MTObjects::THolder;
using namespace std::chrono_literals;
namespace media = qp::stack::media;

namespace {

struct State {
    std::mutex m;
    std::condition_variable cv;
    bool stop = false;
    bool registered = false;
    std::deque<THolder<ICall>> incoming;
    int ended = 0;
};

class SetListener : public enginetest::QuietLineSetListener {
public:
    explicit SetListener(State& s) : st(s) {}
    void registered(THolder<VCE::ILineSet>, std::string) override {
        {
            std::lock_guard<std::mutex> l(st.m);
            st.registered = true;
        }
        st.cv.notify_all();
    }
    void newCall(THolder<VCE::ILineSet>, THolder<ICall> call) override {
        {
            std::lock_guard<std::mutex> l(st.m);
            st.incoming.push_back(call);
        }
        st.cv.notify_all();
    }
    void MakeCall(const char*, const char*, const char*, bool) override {}

private:
    State& st;
};

class CallListener : public enginetest::QuietCallListener {
public:
    explicit CallListener(State& s) : st(s) {}
    void ended(THolder<ICall>) override {
        {
            std::lock_guard<std::mutex> l(st.m);
            ++st.ended;
        }
        st.cv.notify_all();
    }

private:
    State& st;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: %s SIP_PORT REGISTRAR_PORT [--tone]\n", argv[0]);
        return 2;
    }
    const int sipPort = atoi(argv[1]);
    const auto registrar = static_cast<uint16_t>(atoi(argv[2]));
    bool tone = false;
    for (int i = 3; i < argc; ++i) {
        if (std::string(argv[i]) == "--tone") {
            tone = true;
        }
    }
    // SIGTERM/SIGINT are taken by a thread of their own (blocked here, before any other thread starts, so
    // every thread inherits the mask): the main thread then sleeps until something happens instead of
    // waking ten times a second to look for a flag, which would be counted as the engine's CPU.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    State st;
    std::thread stopper([&st, stopSignals] {
        int sig = 0;
        sigwait(&stopSignals, &sig);
        {
            std::lock_guard<std::mutex> l(st.m);
            st.stop = true;
        }
        st.cv.notify_all();
    });
    stopper.detach();

    const char* rt = getenv("QP_ECHO_UA_RT_SERVICE");
    const bool rtService = rt && std::string(rt) == "1";
#ifdef QP_ECHO_UA_WITH_RT_SERVICE
    // The service's client answers on a Qt loop of its own; the engine's threads never wait for it.
    std::thread rtClient;
    std::atomic<QCoreApplication*> qtApp{nullptr};
    if (rtService) {
        std::atomic<bool> installed{false};
        rtClient = std::thread([&] {
            int qtArgc = 1;
            QCoreApplication app(qtArgc, argv);
            RealtimeService service;
            service.install();
            qtApp = &app;
            installed = true;
            installed.notify_all();
            app.exec();
        });
        installed.wait(false);
    }
    const auto stopRtClient = [&] {
        if (rtClient.joinable()) {
            QMetaObject::invokeMethod(qtApp.load(), &QCoreApplication::quit, Qt::QueuedConnection);
            rtClient.join();
        }
    };
#else
    if (rtService) {
        fprintf(stderr, "QP_ECHO_UA_RT_SERVICE=1: the real-time service's client is in qp_echo_ua_rt\n");
        return 2;
    }
    const auto stopRtClient = [] {};
#endif

    enginetest::FactoryScope factory;
    factory.globals->sipPort = sipPort;
    // Calls go on for as long as the far end places them: keep no log lines.
    CF()->setLogger(THolder<IEngineLogger>(new enginetest::DiscardingLogger));
    SetShutdownUnregisterWaitMs(500);
    SetEngineBindAddresses("127.0.0.1", "::1");
    if (!SIPInitialize()) {
        fprintf(stderr, "SIPInitialize failed\n");
        stopRtClient();
        return 2;
    }
    {
        THolder<SetListener> listener(new SetListener(st));
        THolder<CallListener> events(new CallListener(st));
        THolder<VCE::ILineSet> set = CF()->createLineSet(listener, nullptr);
        set->setCallListener(events);
        LineCfg line = enginetest::pbxLine(registrar, "201");
        VCE::LineSetCfg cfg;
        cfg.lines = {line};
        cfg.maxAttempts = 0;
        set->setConfiguration(cfg);
        {
            std::unique_lock<std::mutex> l(st.m);
            if (!set->Register() || !st.cv.wait_for(l, 10s, [&] { return st.registered; })) {
                fprintf(stderr, "not registered\n");
                l.unlock();
                SIPShutdown();
                stopRtClient();
                return 2;
            }
        }
        printf("REGISTERED\n");
        fflush(stdout);

        std::shared_ptr<media::ToneGenerator> gen;
        int genSlot = -1;
        if (tone) {
            // At the bridge's own rate, as a sound device's capture comes: the tone then costs what the
            // microphone of a real call costs, not an extra conversion to the bridge's rate.
            auto& bridge = EngineStack::media()->bridge();
            gen = std::make_shared<media::ToneGenerator>("tone", bridge.clockRate(), bridge.samplesPerFrame(),
                                                         true);
            gen->play({{440, 0, 1000, 0, 0}});
            EngineStack::media()->bridge().addPort(gen, &genSlot);
        }
        std::vector<THolder<ICall>> calls;
        int answered = 0, endedSeen = 0;
        std::vector<int> lastSlots;
        // Some call may still lack the tone: its media is not up yet, or a call came or went.
        bool follow = false;
        for (;;) {
            std::deque<THolder<ICall>> fresh;
            {
                std::unique_lock<std::mutex> l(st.m);
                const auto ready = [&] { return st.stop || !st.incoming.empty() || st.ended != endedSeen; };
                if (follow) {
                    st.cv.wait_for(l, 200ms, ready);
                } else {
                    st.cv.wait(l, ready);
                }
                if (st.stop) {
                    break;
                }
                fresh.swap(st.incoming);
                if (st.ended != endedSeen) {
                    endedSeen = st.ended;
                    printf("ENDED %d\n", endedSeen);
                    fflush(stdout);
                    follow = tone;
                }
            }
            for (auto& c : fresh) {
                c->answer(false);
                calls.push_back(c);
                printf("ANSWER %d\n", ++answered);
                fflush(stdout);
                follow = tone;
            }
            // Connect the tone to every call's slot (idempotent; a slot exists once media is up), read every
            // 200 ms until each live call has one; the bridge is touched only when the set of slots changed.
            if (follow) {
                std::vector<int> callSlots;
                qp::stack::Worker::instance().postAndWait([&] {
                    if (qp::stack::call::CallControl* cc = EngineStack::calls()) {
                        for (auto id : cc->enumCalls()) {
                            if (auto info = cc->info(id); info && info->confSlot >= 0) {
                                callSlots.push_back(info->confSlot);
                            }
                        }
                    }
                });
                if (callSlots != lastSlots) {
                    for (int s : callSlots) {
                        EngineStack::media()->bridge().connect(genSlot, s);
                    }
                    lastSlots = callSlots;
                }
                follow = int(callSlots.size()) < answered - endedSeen;
            }
            // Forget calls that have ended (their holders only).
            if (calls.size() > 64) {
                calls.erase(calls.begin(), calls.begin() + 32);
            }
        }
        if (tone) {
            EngineStack::media()->bridge().removePort(genSlot);
        }
        calls.clear();
    }
    SIPShutdown();
    stopRtClient();
    return 0;
}
