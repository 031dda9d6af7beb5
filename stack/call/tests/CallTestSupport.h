// A stack with calls on 127.0.0.1 for tests: LibreStack + CallManager, the codec table, one account,
// and a recorder of every call event.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "stack/LibreStack.h"
#include "stack/call/CallManager.h"
#include "stack/media/CodecManager.h"
#include "stack/tests/SippPeer.h"
#include "stack/tests/StackTestSupport.h"
#include "testing/TestTiming.h"

namespace qp::stack::call::test {

using qp::stack::test::instantiateScenario;
using qp::stack::test::makeTempDir;
using qp::stack::test::onWorker;
using qp::stack::test::receivedMessages;
using qp::stack::test::SippOptions;
using qp::stack::test::SippPeer;

struct TransferReport {
    CallId call;
    int code;
    std::string reason;
    bool final;
};

class CallRecorder : public CallCallbacks, public StackCallbacks {
public:
    // Run on the worker inside the callbacks, before the event is recorded.
    std::function<void(CallId)> onIncoming;
    std::function<void(CallId, const CallEvent&)> onState;
    std::function<void(CallId)> onMedia;
    std::function<void(CallId, SdpMedia&)> audioHook;
    media::CreateMediaTransportHook transportHook;  // the engine's replacement of a call's transport
    std::function<void(CallId, SdpSession&)> sdpHook;
    int transferAnswer = 603;
    RedirectOp redirect = RedirectOp::Accept;

    void onIncomingCall(AccountId, CallId id, const SipMessage& invite) override {
        add([&] { incoming.push_back({id, invite}); });
        if (onIncoming) {
            onIncoming(id);
        }
    }
    void onCallState(CallId id, const CallEvent& ev) override {
        auto inf = mgr ? mgr->info(id) : std::nullopt;
        std::string st = inf ? inf->stateText : "?";
        add([&] {
            states.push_back({id, st, ev.statusCode(), inf ? inf->lastStatus : 0});
            if (inf) {
                lastInfo = *inf;
            }
        });
        if (onState) {
            onState(id, ev);
        }
    }
    void onCallMediaState(CallId id) override {
        auto inf = mgr ? mgr->info(id) : std::nullopt;
        add([&] {
            media.push_back({id, inf ? inf->mediaStatus : CallMediaStatus::Error});
            order.push_back("media");
        });
        if (onMedia) {
            onMedia(id);
        }
    }
    void onCallTsxState(CallId id, const TsxEvent& ev) override {
        add([&] {
            tsxs.push_back({id, ev});
            order.push_back("tsx " + ev.method + (ev.role == TsxRole::Server ? " server " : " client ") +
                            std::to_string(ev.statusCode));
        });
    }
    void onCallTransferStatus(CallId id, int code, const std::string& reason, bool final, bool*) override {
        add([&] { transfers.push_back({id, code, reason, final}); });
    }
    int onCallTransferRequest(CallId id, const std::string& referTo, const SipMessage&) override {
        add([&] { referRequests.push_back({id, referTo}); });
        return transferAnswer;
    }
    void onCallReplaced(CallId oldCall, CallId newCall) override {
        add([&] { replaced.push_back({oldCall, newCall}); });
    }
    RedirectOp onCallRedirected(CallId id, const std::string& target, const SipMessage&) override {
        add([&] { redirects.push_back({id, target}); });
        return redirect;
    }
    void onCallAudioMediaCreated(CallId id, SdpMedia& m) override {
        if (audioHook) {
            audioHook(id, m);
        }
    }
    std::shared_ptr<media::MediaTransport> onCreateMediaTransport(CallId id, unsigned index,
                                                                  std::shared_ptr<media::MediaTransport> base,
                                                                  unsigned flags) override {
        return transportHook ? transportHook(id, index, base, flags) : base;
    }
    void onCallSdpCreated(CallId id, SdpSession& s, const SdpSession*) override {
        if (sdpHook) {
            sdpHook(id, s);
        }
    }
    void onPager(const PagerInfo& p) override {
        add([&] { pagers.push_back(p); });
    }

    bool waitFor(const std::function<bool()>& pred,
                 std::chrono::milliseconds timeout = qp::test::kStepBound) {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, timeout, pred);
    }
    bool waitState(CallId id, const std::string& state) {
        return waitFor([&] {
            for (auto& s : states) {
                if (s.call == id && s.state == state) {
                    return true;
                }
            }
            return false;
        });
    }
    bool waitMedia(CallId id, CallMediaStatus st, size_t after = 0) {
        return waitFor([&] {
            for (size_t i = after; i < media.size(); ++i) {
                if (media[i].call == id && media[i].status == st) {
                    return true;
                }
            }
            return false;
        });
    }
    template <class F>
    auto locked(F f) {
        std::lock_guard<std::mutex> lock(m);
        return f();
    }
    std::vector<std::string> stateNames(CallId id) {
        return locked([&] {
            std::vector<std::string> out;
            for (auto& s : states) {
                if (s.call == id && (out.empty() || out.back() != s.state)) {
                    out.push_back(s.state);
                }
            }
            return out;
        });
    }

    CallManager* mgr = nullptr;
    CallInfo lastInfo;  // of the last state change
    std::mutex m;
    std::condition_variable cv;
    struct State {
        CallId call;
        std::string state;
        int eventCode;
        int lastStatus;
    };
    struct Media {
        CallId call;
        CallMediaStatus status;
    };
    struct Tsx {
        CallId call;
        TsxEvent ev;
    };
    std::vector<std::pair<CallId, SipMessage>> incoming;
    std::vector<State> states;
    std::vector<Media> media;
    std::vector<Tsx> tsxs;
    std::vector<std::string> order;  // "media", "tsx INVITE server 200", ... as they came
    std::vector<TransferReport> transfers;
    std::vector<std::pair<CallId, std::string>> referRequests;
    std::vector<std::pair<CallId, CallId>> replaced;
    std::vector<std::pair<CallId, std::string>> redirects;
    std::vector<PagerInfo> pagers;

private:
    template <class F>
    void add(F f) {
        {
            std::lock_guard<std::mutex> lock(m);
            f();
        }
        cv.notify_all();
    }
};

class CallStackTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(media::registerAudioCodecs(codecs), media::kOk);
        stack.setCallbacks(&rec);
        StackConfig cfg;
        cfg.nameServers = {"127.0.0.1"};
        cfg.logLevel = 2;
        ASSERT_TRUE(stack.start(cfg));
        calls = std::make_unique<CallManager>(stack);
        rec.mgr = calls.get();
        calls->setCallbacks(&rec);
        calls->setCodecManager(&codecs);
        calls->setAccountLookup([](AccountId) {
            CallAccount a;
            a.fromName = "Alice";
            a.fromUri = "sip:alice@127.0.0.1";
            a.contact = "alice";
            a.mediaIp = "127.0.0.1";
            return std::optional<CallAccount>(a);
        });
        TransportSpec spec;
        spec.type = TransportType::Udp;
        spec.bindHost = "127.0.0.1";
        TransportId t = onWorker([&] { return stack.addTransport(spec); });
        ASSERT_NE(t, kInvalidId);
        port = onWorker([&] { return stack.transportInfo(t)->local.port; });
        ASSERT_NE(port, 0);
    }
    void TearDown() override {
        calls.reset();
        stack.stop();
    }

    // Starts SIPp with a scenario of testing/sipp/call/ and waits until it listens.
    void startSipp(SippPeer& peer, const std::string& scenario,
                   std::vector<std::pair<std::string, std::string>> keys = {}, bool callsUs = false) {
        SippOptions o;
        o.scenario = "call/" + scenario;
        o.keys = std::move(keys);
        if (callsUs) {
            o.remote = "127.0.0.1:" + std::to_string(port);
        }
        ASSERT_TRUE(peer.start(o));
        ASSERT_TRUE(peer.waitListening());
    }
    static std::string uriOf(const SippPeer& p, const std::string& user = "bob") {
        return "sip:" + user + "@127.0.0.1:" + std::to_string(p.port());
    }
    CallId dial(const std::string& uri, const MsgData& msg = {}) {
        CallId id = kInvalidId;
        int err = onWorker([&] { return calls->makeCall(0, uri, CallSetting{}, nullptr, msg, &id); });
        EXPECT_EQ(err, 0);
        return id;
    }
    std::optional<CallInfo> info(CallId id) {
        return onWorker([&] { return calls->info(id); });
    }
    static void expectPassed(SippPeer& p) {
        int rc = p.wait();
        EXPECT_EQ(rc, 0) << p.errors();
    }

    media::CodecManager codecs;
    CallRecorder rec;
    LibreStack stack;
    std::unique_ptr<CallManager> calls;
    uint16_t port = 0;
};

// The first received message that starts with `start`.
inline std::string received(const SippPeer& p, const std::string& start) {
    for (const auto& m : qp::stack::test::receivedMessages(p.messages())) {
        if (m.compare(0, start.size(), start) == 0) {
            return m;
        }
    }
    return {};
}

// The value of a header line in a message text.
inline std::string headerIn(const std::string& msg, const std::string& name) {
    size_t p = msg.find("\n" + name + ":");
    if (p == std::string::npos) {
        return {};
    }
    p += name.size() + 2;
    size_t e = msg.find_first_of("\r\n", p);
    std::string v = msg.substr(p, e - p);
    while (!v.empty() && v.front() == ' ') {
        v.erase(0, 1);
    }
    return v;
}

inline std::string tagOf(const std::string& headerValue) {
    size_t p = headerValue.find(";tag=");
    if (p == std::string::npos) {
        return {};
    }
    p += 5;
    return headerValue.substr(p, headerValue.find_first_of(";> ", p) - p);
}

}  // namespace qp::stack::call::test
