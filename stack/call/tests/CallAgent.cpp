// A small phone on the stack for the two-process audio test. Each agent plays a tone into its call
// and measures how much of what it hears is the other agent's tone.
//
//   call_test_agent --tone 440 --expect 1000 --listen          prints "PORT <n>", answers one call
//   call_test_agent --tone 1000 --expect 440 --call <uri>      places the call and hangs up at the end
//   --srtp                                                     SRTP required (RTP/SAVP with SDES keys)
//   --srtp-optional                                            SRTP offered on RTP/AVP, plain RTP without it
//   --dtmf 123                                                 sends these RFC 2833 digits during the call
// Prints "DIGITS <received>" too. QP_AGENT_CODEC=<id prefix> keeps only the matching codecs.
//
// Prints "HEARD <hz> <share>" (share of the received energy at that frequency) and exits 0 when the
// share is above one half, 1 otherwise, 2 on set-up errors.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "stack/LibreStack.h"
#include "stack/StackLog.h"
#include "stack/Worker.h"
#include "stack/call/CallManager.h"
#include "stack/call/tests/ToneMeter.h"
#include "stack/media/CodecManager.h"
#include "stack/media/ConferenceBridge.h"
#include "stack/media/MediaStream.h"
#include "stack/media/ToneGenerator.h"
#include "testing/TestTiming.h"

using namespace qp::stack;
using namespace qp::stack::call;

namespace {

constexpr unsigned kRate = test::ToneMeter::kRate;
constexpr unsigned kFrame = test::ToneMeter::kFrame;

class Agent : public CallCallbacks {
public:
    void onIncomingCall(AccountId, CallId id, const SipMessage&) override { calls->answer(id, 200); }
    void onCallState(CallId id, const CallEvent&) override {
        auto i = calls->info(id);
        std::lock_guard<std::mutex> lock(m);
        call = id;
        if (i && i->state == InviteState::Disconnected) {
            ended = true;
        }
        cv.notify_all();
    }
    void onCallMediaState(CallId id) override {
        auto i = calls->info(id);
        std::lock_guard<std::mutex> lock(m);
        if (i && i->mediaStatus == CallMediaStatus::Active) {
            slot = i->confSlot;
        }
        cv.notify_all();
    }
    void onDtmfDigit(CallId, char digit) override {
        std::lock_guard<std::mutex> lock(m);
        digits += digit;
    }
    template <class P>
    bool wait(P pred, std::chrono::milliseconds bound) {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, bound, pred);
    }
    CallManager* calls = nullptr;
    std::mutex m;
    std::condition_variable cv;
    CallId call = kInvalidId;
    int slot = -1;
    bool ended = false;
    std::string digits;  // RFC 2833 digits received
};

}  // namespace

int main(int argc, char** argv) {
    unsigned tone = 440, expect = 1000;
    std::string target;
    bool listen = false;
    media::SrtpUse srtp = media::SrtpUse::Disabled;
    std::string dtmf;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--tone" && i + 1 < argc) {
            tone = static_cast<unsigned>(atoi(argv[++i]));
        } else if (a == "--expect" && i + 1 < argc) {
            expect = static_cast<unsigned>(atoi(argv[++i]));
        } else if (a == "--call" && i + 1 < argc) {
            target = argv[++i];
        } else if (a == "--listen") {
            listen = true;
        } else if (a == "--srtp") {
            srtp = media::SrtpUse::Mandatory;
        } else if (a == "--srtp-optional") {
            srtp = media::SrtpUse::Optional;
        } else if (a == "--dtmf" && i + 1 < argc) {
            dtmf = argv[++i];
        }
    }
    if (listen == !target.empty()) {
        fprintf(stderr, "usage: %s --tone HZ --expect HZ (--listen | --call URI)\n", argv[0]);
        return 2;
    }
    StackLog::setLevel(1);
    media::CodecManager codecs;
    media::registerAudioCodecs(codecs);
    if (const char* only = getenv("QP_AGENT_CODEC")) {
        for (const auto& e : codecs.enumCodecs()) {
            if (e.id.rfind(only, 0) != 0) {
                codecs.setPriority(e.id, media::kCodecPrioDisabled);
            }
        }
    }
    media::ConferenceBridge bridge;
    LibreStack stack;
    StackConfig cfg;
    cfg.nameServers = {"127.0.0.1"};
    if (!stack.start(cfg)) {
        return 2;
    }
    Agent agent;
    int rc = 2;
    {
        CallManager calls(stack);
        agent.calls = &calls;
        calls.setCallbacks(&agent);
        calls.setCodecManager(&codecs);
        calls.setBridge(&bridge);
        calls.setAccountLookup([srtp](AccountId) {
            CallAccount a;
            a.srtp = srtp;
            a.fromUri = "sip:agent@127.0.0.1";
            a.contact = "agent";
            a.mediaIp = "127.0.0.1";
            return std::optional<CallAccount>(a);
        });
        TransportSpec spec;
        spec.bindHost = "127.0.0.1";
        uint16_t port = 0;
        Worker::instance().postAndWait([&] {
            TransportId t = stack.addTransport(spec);
            if (t != kInvalidId) {
                port = stack.transportInfo(t)->local.port;
            }
        });
        if (port == 0) {
            return 2;
        }
        auto gen = std::make_shared<media::ToneGenerator>("tone", kRate, kFrame, true);
        gen->play({{tone, 0, 1000, 0, 0}});
        auto meter = std::make_shared<test::ToneMeter>();
        int genSlot = -1, meterSlot = -1;
        bridge.addPort(gen, &genSlot);
        bridge.addPort(meter, &meterSlot);

        if (listen) {
            printf("PORT %u\n", port);
            fflush(stdout);
        } else {
            int err = 0;
            Worker::instance().postAndWait(
                [&] { err = calls.makeCall(0, target, CallSetting{}, nullptr, MsgData{}, nullptr); });
            if (err) {
                fprintf(stderr, "makeCall: %d\n", err);
                return 2;
            }
        }
        if (!agent.wait([&] { return agent.slot >= 0 || agent.ended; }, qp::test::kStepBound) ||
            agent.slot < 0) {
            fprintf(stderr, "no media\n");
            return 2;
        }
        // The peer may hang up first: note the transport while the stream is there.
        std::string proto;
        Worker::instance().postAndWait([&] {
            if (auto st = calls.stream(agent.call)) {
                proto = st->transport()->typeName();
            }
        });
        bridge.connect(genSlot, agent.slot);
        bridge.connect(agent.slot, meterSlot);
        // The bridge runs in real time, as a sound device would drive it.
        auto next = std::chrono::steady_clock::now();
        for (int i = 0; i < 150; ++i) {
            if (i == 20 && !dtmf.empty()) {
                int st = 0;
                Worker::instance().postAndWait([&] { st = calls.dialDtmf(agent.call, dtmf); });
                if (st != 0) {
                    fprintf(stderr, "dialDtmf: %d\n", st);
                }
            }
            bridge.tick(nullptr, nullptr);
            next += std::chrono::milliseconds(media::ConferenceBridge::kFrameMs);
            std::this_thread::sleep_until(next);
        }
        double heard = meter->share(expect);
        double own = meter->share(tone);
        printf("HEARD %u %.3f (own %u %.3f, %zu samples, %s)\n", expect, heard, tone, own,
               meter->sampleCount(), proto.c_str());
        {
            std::lock_guard<std::mutex> lock(agent.m);
            printf("DIGITS %s\n", agent.digits.c_str());
        }
        fflush(stdout);
        rc = heard > 0.5 ? 0 : 1;
        if (!listen) {
            Worker::instance().postAndWait([&] { calls.hangup(agent.call); });
        }
        agent.wait([&] { return agent.ended; }, qp::test::kStepBound);
    }
    stack.stop();
    return rc;
}
