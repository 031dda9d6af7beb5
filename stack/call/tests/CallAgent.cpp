// A small phone on the stack for the two-process audio test. Each agent plays a tone into its call
// and measures how much of what it hears is the other agent's tone.
//
//   call_test_agent --tone 440 --expect 1000 --listen          prints "PORT <n>", answers one call
//   call_test_agent --tone 1000 --expect 440 --call <uri>      places the call and hangs up at the end
//   --srtp                                                     SRTP required (RTP/SAVP with SDES keys)
//   --srtp-optional                                            SRTP offered on RTP/AVP, plain RTP without it
//   --dtmf 123                                                 sends these RFC 2833 digits during the call
//   --reinvite                                                 re-INVITEs once the media run, measures after
//   --hangup                                                   hangs up at the end when listening too
//   --late MS                                                  its bridge starts MS late, as when a busy
//                                                              machine keeps it from the CPU
// Prints "DIGITS <received>" and "PACKETS <sent> <received>" (the call's RTP) too. QP_AGENT_CODEC=<id prefix>
// keeps only the matching codecs.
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
        if (i && i->state == InviteState::Confirmed) {
            confirmed = true;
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
    void onCallTsxState(CallId, const TsxEvent& e) override {
        if (e.method == "INVITE" && e.role == TsxRole::Client &&
            (e.state == TsxState::Terminated || e.state == TsxState::Completed)) {
            std::lock_guard<std::mutex> lock(m);
            lastInviteStatus = e.statusCode;
            ++invitesDone;
            cv.notify_all();
        }
    }
    template <class P>
    bool wait(P pred) {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, qp::test::kStepBound, pred);
    }
    CallManager* calls = nullptr;
    std::mutex m;
    std::condition_variable cv;
    CallId call = kInvalidId;
    int slot = -1;
    bool ended = false;
    bool confirmed = false;
    std::string digits;   // RFC 2833 digits received
    int invitesDone = 0;  // our INVITEs that got their final answer
    int lastInviteStatus = 0;
};

}  // namespace

int main(int argc, char** argv) {
    unsigned tone = 440, expect = 1000;
    std::string target;
    bool listen = false;
    media::SrtpUse srtp = media::SrtpUse::Disabled;
    std::string dtmf;
    bool reinvite = false, hangup = false;
    int lateMs = 0;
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
        } else if (a == "--reinvite") {
            reinvite = true;
        } else if (a == "--late" && i + 1 < argc) {
            lateMs = atoi(argv[++i]);
        } else if (a == "--hangup") {
            hangup = true;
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
        if (!agent.wait([&] { return agent.slot >= 0 || agent.ended; }) || agent.slot < 0) {
            fprintf(stderr, "no media\n");
            return 2;
        }
        if (reinvite) {
            // The re-INVITE's answer decides where the media go from here. It goes once the call is
            // confirmed, when the first INVITE's end is counted.
            int err = 0, before = 0;
            if (!agent.wait([&] { return agent.confirmed || agent.ended; }) || agent.ended) {
                fprintf(stderr, "not confirmed\n");
                return 2;
            }
            {
                std::lock_guard<std::mutex> lock(agent.m);
                before = agent.invitesDone;
            }
            Worker::instance().postAndWait([&] { err = calls.reinvite(agent.call, CallSetting{}); });
            if (err || !agent.wait([&] { return agent.invitesDone > before || agent.ended; }) ||
                agent.ended || agent.lastInviteStatus != 200) {
                fprintf(stderr, "re-INVITE: %d, answered %d\n", err, agent.lastInviteStatus);
                return 2;
            }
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
        // The bridge runs in real time, as a sound device would drive it, for at least 150 frames and on
        // until the call has shown what it must: a second of the other side's tone, or for a listener
        // that leaves the hang-up to its peer, the peer's hang-up. On a busy machine either side may start
        // late or stall, so a fixed stretch could miss the other's audio; the bound (a Deadline, stretched
        // while the machine keeps the agent waiting) ends it either way.
        const bool untilEnded = listen && !hangup;
        auto ended = [&] {
            std::lock_guard<std::mutex> lock(agent.m);
            return agent.ended;
        };
        qp::test::Deadline deadline(untilEnded ? qp::test::kSessionBound : qp::test::kStepBound);
        media::StreamStat stat;
        std::this_thread::sleep_for(std::chrono::milliseconds(lateMs));
        auto next = std::chrono::steady_clock::now();
        for (int i = 0;; ++i) {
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
            if (i % 10 != 0) {
                continue;
            }
            // The stream's counts, while it is there (a peer's hang-up takes it).
            Worker::instance().postAndWait([&] {
                if (auto st = calls.stream(agent.call)) {
                    stat = st->stat();
                }
            });
            if ((i >= 150 && (untilEnded ? ended() : meter->heard(expect))) || deadline.expired()) {
                break;
            }
        }
        double heard = meter->share(expect);
        double own = meter->share(tone);
        printf("HEARD %u %.3f (own %u %.3f, %zu samples, %s)\n", expect, heard, tone, own,
               meter->sampleCount(), proto.c_str());
        {
            std::lock_guard<std::mutex> lock(agent.m);
            printf("DIGITS %s\n", agent.digits.c_str());
        }
        printf("PACKETS %u %u\n", stat.tx.packets, stat.rx.packets);
        fflush(stdout);
        rc = heard > 0.5 ? 0 : 1;
        if (!listen || hangup) {
            Worker::instance().postAndWait([&] { calls.hangup(agent.call); });
        }
        agent.wait([&] { return agent.ended; });
    }
    stack.stop();
    return rc;
}
