// A small phone on the whole engine for the two-process audio test: it registers one line (through
// ILineSet) with a registrar, then either answers the one call that comes in or places one call, plays a
// tone into it and measures how much of what it hears is the other side's tone.
//
//   engine_call_agent --registrar PORT --user U --tone HZ --expect HZ --listen   prints "PORT <n>"
//   engine_call_agent --registrar PORT --user U --tone HZ --expect HZ --call URI
//   --srtp              the line takes SRTP only
//   --registrar-ipv6    the registrar listens on [::1], not 127.0.0.1 (the line is on IPv6)
//   --first ID          this codec (id prefix, e.g. "G729") first in the offer
//   --dtmf 123          the caller sends these digits by RFC 2833
//   --replaces R        the call is a pick-up that takes over the dialog R (call-id;to-tag=..;from-tag=..)
//   --tunnel PORT       the line goes through the tunnel server on 127.0.0.1:PORT (password "secret")
//   --ring              the listener lets the call ring (its engine answers 180) until a line "answer" on
//                       standard input, or the caller gives up; prints "RINGING <µs>" once the 180 is sent
//                       and "ANSWERING <µs>" before the 200, or "GAVE-UP <µs>" when the call ended first
//                       (microseconds since 1970 on the wall clock)
//   --tone 0            no tone: the agent sends silence
// The caller holds and retrieves the call, measures again after the retrieve until it heard a second of the
// other side's tone (or a step's bound passed), and hangs up. Once answered,
// the listener prints "DIALOG <call-id>;to-tag=<its tag>;from-tag=<caller's tag>", what a pick-up names.
// Prints "HEARD <hz> <share>", "DIGITS <received>", "EVENTS <call events>", "MEDIA <codec> <transport>",
// "RTP <local address> from <the peer's>", "SOUND device" or "SOUND null" (what clocks the bridge); exits 0
// when the share is above one half, 1 otherwise, 2 on set-up errors. On stderr: how long each step of the
// start took, why it gave up, and after a failure the end of the engine's log.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/EngineStack.h"
#include "engine/IBizCallFactory.h"
#include "engine/ICall.h"
#include "engine/ILineSet.h"
#include "engine/ILineSetListener.h"
#include "engine/LineCfg.h"
#include "engine/LineSetCfg.h"
#include "engine/SipEngine.h"
#include "engine/tests/AgentTiming.h"
#include "engine/tests/EngineFakes.h"
#include "engine/tests/SippPbx.h"
#include "stack/Worker.h"
#include "stack/call/CallControl.h"
#include "stack/call/tests/ToneMeter.h"
#include "stack/media/MediaEndpoint.h"
#include "stack/media/MediaStream.h"
#include "stack/media/ToneGenerator.h"
#include "testing/TestTiming.h"

using MTObjects::THolder;
using namespace std::chrono_literals;
namespace media = qp::stack::media;

namespace {

const auto kStarted = std::chrono::steady_clock::now();

// A line on stderr with the seconds since the agent started.
void note(const char* what) {
    const std::chrono::duration<double> since = std::chrono::steady_clock::now() - kStarted;
    fprintf(stderr, "%7.3f %s\n", since.count(), what);
}

// The end of the engine's log on stderr: what it was doing when the agent gave up.
void printLogTail(const enginetest::RecordingLogger& log) {
    constexpr size_t kLines = 60;
    const auto lines = log.lines();
    const size_t from = lines.size() > kLines ? lines.size() - kLines : 0;
    fprintf(stderr, "the engine's log, its last %zu of %zu lines:\n", lines.size() - from, lines.size());
    for (size_t i = from; i < lines.size(); ++i) {
        fprintf(stderr, "  %u %s\n", lines[i].first, lines[i].second.c_str());
    }
}

// Everything the agent waits on: registration, the incoming call, call events and digits.
class State {
public:
    template <class P>
    bool wait(P pred, std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> l(m);
        return cv.wait_for(l, timeout, pred);
    }
    void change(const std::function<void()>& f) {
        {
            std::lock_guard<std::mutex> l(m);
            f();
        }
        cv.notify_all();
    }
    size_t count(const std::string& e) {
        size_t n = 0;
        for (auto& x : events) {
            n += x == e;
        }
        return n;
    }

    std::mutex m;
    std::condition_variable cv;
    bool registered = false;
    bool answerNow = false;
    THolder<ICall> incoming;
    std::vector<std::string> events;
    std::string digits;
};

class SetListener : public enginetest::QuietLineSetListener {
public:
    explicit SetListener(State& s) : st(s) {}
    void registered(THolder<VCE::ILineSet>, std::string) override {
        st.change([&] { st.registered = true; });
    }
    void newCall(THolder<VCE::ILineSet>, THolder<ICall> call) override {
        st.change([&] { st.incoming = call; });
    }
    void MakeCall(const char*, const char*, const char*, bool) override {}

private:
    State& st;
};

class CallListener : public enginetest::QuietCallListener {
public:
    explicit CallListener(State& s) : st(s) {}
    void established(THolder<ICall>) override { add("established"); }
    void hold(THolder<ICall>) override { add("hold"); }
    void held(THolder<ICall>) override { add("held"); }
    void ended(THolder<ICall>) override { add("ended"); }
    void RequestFailed(THolder<ICall>, ICall::RequestType type, int32_t code, const char*) override {
        add("failed " + std::to_string(type) + " " + std::to_string(code));
    }
    void DTMFArrived(THolder<ICall>, ICall::DTMFType type, int32_t digit, int32_t) override {
        if (type == ICall::DTMFRfc2833) {
            st.change([&] { st.digits += static_cast<char>(digit); });
        }
    }

private:
    void add(const std::string& e) {
        st.change([&] { st.events.push_back(e); });
    }
    State& st;
};

// Joins the tone and the meter to the call's bridge slot, again after a re-INVITE gave the call a new stream.
class AudioTap {
public:
    explicit AudioTap(unsigned tone) : gen(std::make_shared<media::ToneGenerator>("tone", 8000, 80, true)) {
        if (tone > 0) {
            gen->play({{tone, 0, 1000, 0, 0}});
        }
        media::ConferenceBridge& b = bridge();
        b.addPort(gen, &genSlot);
        b.addPort(meter, &meterSlot);
    }
    ~AudioTap() {
        bridge().removePort(genSlot);
        bridge().removePort(meterSlot);
    }
    // Looks up the (one) call's slot and connects to it. Notes the stream's codec and transport.
    void follow() {
        int slot = -1;
        qp::stack::Worker::instance().postAndWait([&] {
            qp::stack::call::CallControl* cc = EngineStack::calls();
            if (cc == nullptr) {
                return;
            }
            for (auto id : cc->enumCalls()) {
                auto info = cc->info(id);
                if (info && info->confSlot >= 0) {
                    slot = info->confSlot;
                    if (auto s = cc->stream(id)) {
                        mediaText = s->codecInfo().encodingName + " " + s->transport()->typeName();
                        media::MediaTransportInfo ti;
                        if (s->transport()->getInfo(&ti) == media::kOk && !ti.srcRtp.ip.empty()) {
                            rtpText = ti.localRtp.ip + " from " + ti.srcRtp.ip;
                        }
                    }
                }
            }
        });
        // Idempotent; a new stream may come back on the old slot number with no connections.
        if (slot >= 0) {
            bridge().connect(genSlot, slot);
            bridge().connect(slot, meterSlot);
        }
    }
    std::shared_ptr<qp::stack::test::ToneMeter> meter = std::make_shared<qp::stack::test::ToneMeter>();
    std::string mediaText;
    std::string rtpText;

private:
    static media::ConferenceBridge& bridge() { return EngineStack::media()->bridge(); }
    std::shared_ptr<media::ToneGenerator> gen;
    int genSlot = -1, meterSlot = -1;
};

// Runs `seconds` of the call with the tap following it; stops early when `stop` holds.
template <class P>
void run(State& st, AudioTap& tap, double seconds, P stop) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
        tap.follow();
        if (st.wait(stop, 50ms)) {
            return;
        }
    }
}

// Runs the call with the tap following it until a second of sound was heard, mostly `hz` (a Deadline's bound,
// which stretches while a busy machine keeps the agent from running); stops early when `stop` holds.
template <class P>
void runUntilHeard(State& st, AudioTap& tap, unsigned hz, P stop) {
    qp::test::pollUntil(
        [&] {
            tap.follow();
            return st.wait(stop, 50ms) || tap.meter->heard(hz);
        },
        qp::test::kStepBound, 0ms);
}

struct Options {
    uint16_t registrar = 0, tunnel = 0;
    std::string user = "201";
    unsigned tone = 440, expect = 1000;
    std::string target, first, dtmf, replaces;
    bool listen = false, srtp = false, registrarIpv6 = false, ring = false;
};

// Prints `word` and the wall clock's microseconds since 1970 (the test dates the sound it hears by them).
void stamp(const char* word) {
    const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    printf("%s %lld\n", word, static_cast<long long>(now.count()));
    fflush(stdout);
}

int talk(const Options& o, State& st, THolder<VCE::ILineSet> set, THolder<ICallListener> events) {
    THolder<ICall> call;
    if (o.listen) {
        // From the registration on: the caller dials once this agent printed its port.
        if (!st.wait([&] { return st.incoming.isUsable(); }, qp::test::kSessionBound)) {
            note("no incoming call");
            return 2;
        }
        call = st.incoming;
        if (o.ring) {
            // The engine answered 180 before it told of the call.
            stamp("RINGING");
            std::thread([&st] {
                std::string line;
                while (std::getline(std::cin, line)) {
                    if (line == "answer") {
                        st.change([&] { st.answerNow = true; });
                    }
                }
            }).detach();
            if (!st.wait([&] { return st.answerNow || st.count("ended") > 0; }, qp::test::kSessionBound) ||
                !st.answerNow) {
                stamp("GAVE-UP");
                note("the caller gave up");
                return 2;
            }
            stamp("ANSWERING");
        }
        note("answering");
        call->answer(false);
    } else {
        call = o.replaces.empty() ? set->makeCall(o.target.c_str(), events, nullptr, false)
                                  : set->makePickupCall(o.target.c_str(), o.replaces.c_str(), events);
        if (!call.isUsable()) {
            note("makeCall refused");
            return 2;
        }
        note("calling");
    }
    if (!st.wait([&] { return st.count("established") > 0 || st.count("ended") > 0; },
                 qp::test::kStepBound) ||
        st.count("established") == 0) {
        note("not established");
        return 2;
    }
    note("established");
    AudioTap tap(o.tone);
    auto ended = [&] { return st.count("ended") > 0; };
    if (o.listen) {
        std::string dialog;
        qp::stack::Worker::instance().postAndWait([&] {
            qp::stack::call::CallControl* cc = EngineStack::calls();
            for (auto id : cc ? cc->enumCalls() : std::vector<int>{}) {
                if (auto i = cc->info(id)) {
                    dialog = i->callId + ";to-tag=" + i->localTag + ";from-tag=" + i->remoteTag;
                }
            }
        });
        printf("DIALOG %s\n", dialog.c_str());
        fflush(stdout);
    }
    if (o.listen) {
        // Hears the whole call, hold included, until the caller hangs up.
        run(st, tap, std::chrono::duration<double>(qp::test::kSessionBound).count(), ended);
    } else {
        run(st, tap, 1, ended);
        for (char d : o.dtmf) {
            call->sendDTMF(d, 100, kDtmfTypeRfc2833);
            run(st, tap, 0.2, ended);
        }
        run(st, tap, 1, ended);
        call->hold();
        if (!st.wait([&] { return st.count("hold") > 0; }, qp::test::kStepBound)) {
            note("not held");
        }
        run(st, tap, 0.5, ended);
        call->retrieve();
        if (!st.wait([&] { return st.count("established") > 1; }, qp::test::kStepBound)) {
            note("not retrieved");
        }
        // What counts is what is heard after the retrieve: a second of the other side's tone, however
        // late a busy machine brings it.
        tap.follow();
        tap.meter->clear();
        runUntilHeard(st, tap, o.expect, ended);
    }
    const double heard = tap.meter->share(o.expect);
    printf("HEARD %u %.3f (own %u %.3f, %zu samples)\n", o.expect, heard, o.tone, tap.meter->share(o.tone),
           tap.meter->sampleCount());
    printf("MEDIA %s\n", tap.mediaText.c_str());
    printf("RTP %s\n", tap.rtpText.c_str());
    printf("SOUND %s\n", EngineStack::media()->isNullSound() ? "null" : "device");
    if (!o.listen) {
        call->drop(0);
    }
    if (!st.wait(ended, qp::test::kStepBound)) {
        note("the call did not end");
    }
    if (!o.listen) {
        // The call ends here at once, its BYE a moment later (through a tunnel, two hops away): the agent
        // stays up while it leaves.
        std::this_thread::sleep_for(qp::test::kQuietWindow);
    }
    {
        std::lock_guard<std::mutex> l(st.m);
        printf("DIGITS %s\n", st.digits.c_str());
        std::string all;
        for (auto& e : st.events) {
            all += (all.empty() ? "" : ",") + e;
        }
        printf("EVENTS %s\n", all.c_str());
    }
    fflush(stdout);
    return heard > 0.5 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool more = i + 1 < argc;
        if (a == "--registrar" && more) {
            o.registrar = static_cast<uint16_t>(atoi(argv[++i]));
        } else if (a == "--user" && more) {
            o.user = argv[++i];
        } else if (a == "--tone" && more) {
            o.tone = static_cast<unsigned>(atoi(argv[++i]));
        } else if (a == "--expect" && more) {
            o.expect = static_cast<unsigned>(atoi(argv[++i]));
        } else if (a == "--call" && more) {
            o.target = argv[++i];
        } else if (a == "--first" && more) {
            o.first = argv[++i];
        } else if (a == "--replaces" && more) {
            o.replaces = argv[++i];
        } else if (a == "--dtmf" && more) {
            o.dtmf = argv[++i];
        } else if (a == "--tunnel" && more) {
            o.tunnel = static_cast<uint16_t>(atoi(argv[++i]));
        } else if (a == "--listen") {
            o.listen = true;
        } else if (a == "--ring") {
            o.ring = true;
        } else if (a == "--srtp") {
            o.srtp = true;
        } else if (a == "--registrar-ipv6") {
            o.registrarIpv6 = true;
        }
    }
    if (o.registrar == 0 || o.listen == !o.target.empty()) {
        fprintf(stderr, "usage: %s --registrar PORT --user U --tone HZ --expect HZ (--listen | --call URI)\n",
                argv[0]);
        return 2;
    }
    enginetest::FactoryScope factory;
    // No port picked beforehand (another program could take it before the engine binds it, the longer the
    // engine's start the likelier): TCP takes any free port and UDP the same number, which may be taken for
    // UDP; then the engine starts again.
    factory.globals->sipPort = 0;
    SetShutdownUnregisterWaitMs(3000);
    SetEngineBindAddresses("127.0.0.1", "::1");
    for (int attempt = 1;; ++attempt) {
        note("starting the engine");
        if (!SIPInitialize()) {
            note("the engine did not start");
            printLogTail(*factory.logger);
            return 2;
        }
        const qp::stack::StandardTransports t = EngineTransports();
        if ((t.udp != qp::stack::kInvalidId && t.udp6 != qp::stack::kInvalidId) || attempt == 3) {
            break;
        }
        note("a UDP transport is missing: starting again");
        SIPShutdown();
    }
    note(("the engine runs, SIP on port " + std::to_string(EngineTransports().port)).c_str());
    if (!o.first.empty()) {
        qp::stack::Worker::instance().postAndWait(
            [&] { EngineStack::media()->codecManager().setPriority(o.first, media::kCodecPrioHighest); });
    }
    State st;
    int rc = 2;
    {
        THolder<SetListener> listener(new SetListener(st));
        THolder<CallListener> events(new CallListener(st));
        THolder<VCE::ILineSet> set = CF()->createLineSet(listener, nullptr);
        set->setCallListener(events);
        LineCfg line = enginetest::pbxLine(o.registrar, o.user);
        if (o.registrarIpv6) {
            line.sipDomain = "[::1]:" + std::to_string(o.registrar);
        }
        line.rtpMode = o.srtp ? kRtpModeOnlySecure : kRtpModeNormal;
        if (o.tunnel != 0) {
            line.tunnelServer = "127.0.0.1";
            line.tunnelPort = o.tunnel;
            line.tunnelPassword = "secret";
        }
        VCE::LineSetCfg cfg;
        cfg.lines = {line};
        cfg.maxAttempts = 0;
        set->setConfiguration(cfg);
        note("registering");
        if (!set->Register() || !st.wait([&] { return st.registered; }, qp::test::kStepBound)) {
            note("not registered");
        } else {
            note("registered");
            if (o.listen) {
                printf("PORT %u\n", EngineTransports().port);
                fflush(stdout);
            }
            rc = talk(o, st, set, events);
        }
    }
    SIPShutdown();
    note(("ended, exit " + std::to_string(rc)).c_str());
    if (rc != 0) {
        printLogTail(*factory.logger);
    }
    return rc;
}
