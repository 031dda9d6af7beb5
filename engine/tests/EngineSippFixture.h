// The fixture of the engine's SIPp tests: a line set of the real engine registering with SIPp as the PBX's
// registrar on 127.0.0.1, and listeners that keep the set's and a call's events as text to wait on.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/IBizCallFactory.h"
#include "engine/ICall.h"
#include "engine/ILineSet.h"
#include "engine/ILineSetListener.h"
#include "engine/ISMS.h"
#include "engine/SipEngine.h"
#include "engine/tests/EngineFakes.h"
#include "engine/tests/SippPbx.h"
#include "stack/tests/SippPeer.h"
#include "stack/tests/StackTestSupport.h"
#include "testing/TestTiming.h"

namespace enginetest {

using MTObjects::THolder;
using namespace qp::stack::test;
using namespace std::chrono_literals;

// Keeps the set's events; the worker raises them, the test waits for them.
class WaitingSetListener : public QuietLineSetListener {
public:
    void registered(THolder<VCE::ILineSet>, std::string contact) override { add("registered", contact); }
    void unregistered(THolder<VCE::ILineSet>, int32_t code) override {
        add("unregistered " + std::to_string(code));
    }
    void newCall(THolder<VCE::ILineSet>, THolder<ICall> call) override {
        THolder<ICallListener> take;
        {
            std::lock_guard<std::mutex> l(m);
            incoming = call;
            take = callListener;
        }
        // As the application does: the call's listener is set before any of its events can happen.
        if (take.isUsable()) {
            call->setListener(take);
        }
        add("newCall");
    }
    // The listener the next new calls get at once.
    void listenToNewCalls(THolder<ICallListener> l) {
        std::lock_guard<std::mutex> g(m);
        callListener = std::move(l);
    }
    THolder<ICall> lastIncoming() {
        std::lock_guard<std::mutex> l(m);
        return incoming;
    }
    void needReprovision(THolder<VCE::ILineSet>) override { add("needReprovision"); }
    void MakeCall(const char*, const char* to, const char*, bool) override {
        add(std::string("MakeCall ") + to);
    }

    // Waits for an event that begins with `what`.
    // Waits for `times` events that begin with `what`.
    bool waitFor(const std::string& what, std::chrono::milliseconds timeout = qp::test::kStepBound,
                 long times = 1) {
        std::unique_lock<std::mutex> l(m);
        return cv.wait_for(l, timeout, [&] {
            return std::count_if(events.begin(), events.end(),
                                 [&](const std::string& e) { return e.rfind(what, 0) == 0; }) >= times;
        });
    }
    std::vector<std::string> all() {
        std::lock_guard<std::mutex> l(m);
        return events;
    }
    std::string contact() {
        std::lock_guard<std::mutex> l(m);
        return lastContact;
    }

private:
    void add(const std::string& e, const std::string& c = {}) {
        {
            std::lock_guard<std::mutex> l(m);
            events.push_back(e);
            if (!c.empty()) {
                lastContact = c;
            }
        }
        cv.notify_all();
    }
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> events;
    std::string lastContact;
    THolder<ICall> incoming;
    THolder<ICallListener> callListener;
};

inline std::vector<std::string> registers(const SippPeer& sipp) {
    std::vector<std::string> out;
    for (auto& msg : receivedMessages(sipp.messages())) {
        if (msg.rfind("REGISTER ", 0) == 0) {
            out.push_back(msg);
        }
    }
    return out;
}

// User 201's line at the registrar `sipp`.
inline LineCfg lineFor(const SippPeer& sipp, const std::string& user = "201") {
    LineCfg c = pbxLine(sipp.port(), user);
    c.displayName = "Desk \"201\"";
    c.instanceId = "inst-1";
    c.makeCallHeader = true;
    c.pushToken = "tok-1";
    return c;
}

// A set of `lines` for `listener` that tries its lines once.
inline THolder<VCE::ILineSet> makeSet(THolder<WaitingSetListener> listener, std::vector<LineCfg> lines) {
    THolder<VCE::ILineSet> set = CF()->createLineSet(listener, nullptr);
    VCE::LineSetCfg cfg;
    cfg.lines = std::move(lines);
    cfg.maxAttempts = 0;
    set->setConfiguration(cfg);
    return set;
}

// Starts the engine and a set of `lines` for `listener` that registers with `pbx`; a fatal failure when it
// did not (call it under ASSERT_NO_FATAL_FAILURE).
inline void registerSet(THolder<WaitingSetListener> listener, THolder<VCE::ILineSet>& set,
                        std::vector<LineCfg> lines, const SippPeer& pbx) {
    ASSERT_TRUE(SIPInitialize());
    set = makeSet(listener, std::move(lines));
    ASSERT_TRUE(set->Register());
    ASSERT_TRUE(listener->waitFor("registered")) << pbx.messages() << pbx.errors();
}

class EngineSippTest : public ::testing::Test {
protected:
    void SetUp() override {
        factory.globals = new PbxGlobals;
        factory.globals->sipPort = freePort();
        CF()->setGlobals(factory.globals);
        SetShutdownUnregisterWaitMs(3000);
        SetEngineBindAddresses("127.0.0.1", "::1");
    }
    void TearDown() override { SIPShutdown(); }

    bool startSipp(SippPeer& sipp, const std::string& nonce, const std::string& ua, int calls = 4,
                   const std::string& scenario = "engine_registrar.xml") {
        return startPbx(sipp, pbxScenario(scenario, calls, ua, nonce));
    }

    FactoryScope factory;
};

// Call events as text, for waiting on them.
class WaitingCallListener : public QuietCallListener {
public:
    void dialing(THolder<ICall>) override { add("dialing"); }
    void established(THolder<ICall>) override { add("established"); }
    void hold(THolder<ICall>) override { add("hold"); }
    void ended(THolder<ICall>) override { add("ended"); }
    void held(THolder<ICall>) override { add("held"); }
    void RequestFailed(THolder<ICall>, ICall::RequestType type, int32_t code, const char*) override {
        add("failed " + std::to_string(type) + " " + std::to_string(code));
    }
    void message_failed(THolder<ICall>, THolder<ISMS>, int32_t status) override {
        add("message failed " + std::to_string(status));
    }
    // Waits until `what` happened `times` times.
    bool waitFor(const std::string& what, std::chrono::milliseconds timeout = qp::test::kStepBound,
                 long times = 1) {
        std::unique_lock<std::mutex> l(m);
        return cv.wait_for(l, timeout,
                           [&] { return std::count(events.begin(), events.end(), what) >= times; });
    }
    std::vector<std::string> all() {
        std::lock_guard<std::mutex> l(m);
        return events;
    }

private:
    void add(const std::string& e) {
        {
            std::lock_guard<std::mutex> l(m);
            events.push_back(e);
        }
        cv.notify_all();
    }
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> events;
};

}  // namespace enginetest
