// The fixture of the SIP call tests: a line on the FakeStack and FakeCallControl with the real worker and
// timer heap, a listener that records the call's events as text, and helpers that play the network.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "engine/EngineStack.h"
#include "engine/IBizCallFactory.h"
#include "engine/ObjectsStorage.h"
#include "engine/PjsipCall.h"
#include "engine/PjsipLine.h"
#include "engine/PjsuaCallbacks.h"
#include "engine/tests/EngineFakes.h"
#include "engine/tests/Settle.h"
#include "stack/FakeStack.h"
#include "stack/Worker.h"
#include "stack/call/FakeCallControl.h"

namespace enginetest {

using MTObjects::THolder;
using qp::stack::Worker;
using qp::stack::call::CallMediaStatus;
using qp::stack::call::InviteState;
using Events = std::vector<std::string>;

// Each event becomes one line of text, so a test compares the order of events as well as their
// content.
class CallEvents : public QuietCallListener, public EventLog {
public:
    void dialing(THolder<ICall>) override { add("dialing"); }
    void ringing(THolder<ICall>) override { add("ringing"); }
    void established(THolder<ICall>) override { add("established"); }
    void hold(THolder<ICall>) override { add("hold"); }
    void held(THolder<ICall>) override { add("held"); }
    void ended(THolder<ICall>) override { add("ended"); }
    void RequestFailed(THolder<ICall>, ICall::RequestType type, int32_t code, const char* reason) override {
        // The type and code are written as numbers. The reason follows after a space, and a null
        // or empty one leaves no trailing space to upset a comparison.
        add("failed " + std::to_string(type) + " " + std::to_string(code) + (reason && *reason ? " " : "") +
            (reason ? reason : ""));
    }
    void message_arrived(THolder<ICall>, THolder<ISMS> sms) override {
        // getContent() reports the length through `n`, and the text is built from pointer and
        // length, so the content needs no terminating zero.
        size_t n = 0;
        const char* p = static_cast<const char*>(sms->getContent(n));
        add(std::string("message ") + sms->getMimeType() + "/" + sms->getMimeSubType() + " " +
            std::string(p, n));
    }
    void message_failed(THolder<ICall>, THolder<ISMS> sms, int32_t status) override {
        add("message failed " + std::to_string(sms->getId()) + " " + std::to_string(status));
    }
    void sipChatSupported(THolder<ICall>, const char* info) override {
        add(std::string("chat supported ") + info);
    }
};

// Counts the calls that the line announces, apart from the events of the calls themselves.
class NewCallCounter : public QuietLineListener {
public:
    void newCall(THolder<ILine>, THolder<ICall>) override { ++newCalls; }
    int newCalls = 0;
};

// Tests play the network through state(), media() and tsx(). These fire into the fake call
// control, whose callbacks are the engine's real ones, and the results are read from `events` and
// `calls`.
class PjsipCallTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Worker::instance().start());
        ASSERT_TRUE(stack.start({}));
        stack.setCallbacks(&callbacks);
        calls.setCallbacks(&callbacks);
        EngineStack::install(&stack, &calls, nullptr);
        // The ringback count and the retry delay are static in PjsipCall and carry over from test
        // to test, so one is reset here and the other put back in TearDown. A delay of 0 spares
        // the tests the wait before a message is sent again.
        PjsipCall::ResetRingbackCnt();
        PjsipCall::SetMessageRetryDelayMs(0);
        lineEvents = new NewCallCounter;
        events = new CallEvents;
        LineCfg cfg;
        cfg.user = "201";
        cfg.authId = "201";
        cfg.sipDomain = "pbx.example";
        cfg.rinstancePrefix = "0";
        line = new PjsipLine(CF(), lineEvents, events);
        line->setConfiguration(cfg);
        settle();
    }
    void TearDown() override {
        PjsipCall::SetMessageRetryDelayMs(1000);
        // Calls are released before their lines, and the work this causes settles while the stack
        // is still installed and the worker still runs.
        ObjectsStorage::instance().calls.Clear();
        ObjectsStorage::instance().lines.Clear();
        ObjectsStorage::instance().setIncomingCallFactory(nullptr);
        settle();
        ObjectsStorage::instance().timerHeap.Clear();
        EngineStack::install(nullptr, nullptr, nullptr);
        Worker::instance().stop();
    }
    template <class F>
    void onWorker(F f) {
        // `f` is captured by reference, which holds because the call waits for it. The settle()
        // after it lets follow-up work finish before the test looks at the results.
        Worker::instance().postAndWait([&] { f(); });
        settle();
    }
    // A pick-up call (sent while the line is unregistered); returns its stack id.
    THolder<PjsipCall> outgoing(int* id) {
        THolder<ICall> c = line->makePickupCall("300", "abc;to-tag=1;from-tag=2", events);
        // The stack's id is read after the pending work has settled. If no PjsipCall came back,
        // the id is -1 and the holder returned is empty.
        settle();
        auto* call = dynamic_cast<PjsipCall*>(c.get());
        *id = call ? call->StackCallId() : -1;
        return THolder<PjsipCall>(call);
    }
    // By default the state arrives with no SIP message, so the callback gets a null pointer. With
    // `response` it gets a response carrying the same code.
    void state(int id, InviteState s, int code = 0, const std::string& reason = {}, bool response = false) {
        std::shared_ptr<qp::stack::SipMessage> msg;
        if (response) {
            msg = std::make_shared<qp::stack::SipMessage>();
            msg->isRequest = false;
            msg->statusCode = code;
        }
        onWorker([&] { calls.fireState(id, s, code, reason, msg); });
    }
    void media(int id, CallMediaStatus s) {
        onWorker([&] { calls.fireMedia(id, s); });
    }
    void tsx(int id, int code, bool holdRequest) {
        qp::stack::call::TsxEvent e;
        e.method = "INVITE";
        e.state = qp::stack::call::TsxState::Completed;
        e.statusCode = code;
        // Just 488 has a text of its own here; any other code is reported as "OK".
        e.reason = code == 488 ? "Not Acceptable Here" : "OK";
        e.isHoldRequest = holdRequest;
        onWorker([&] { calls.fireTsx(id, e); });
    }
    // Up to Established: 180, 200 with active media.
    THolder<PjsipCall> established(int* id) {
        // outgoing() writes the id that the steps below use. Media turns active before the call is
        // confirmed, and the events and operations gathered on the way are then thrown away, so a
        // test sees only what it causes itself.
        THolder<PjsipCall> c = outgoing(id);
        state(*id, InviteState::Early, 180, "Ringing", true);
        media(*id, CallMediaStatus::Active);
        state(*id, InviteState::Confirmed, 200);
        events->take();
        calls.clearOperations();
        return c;
    }

    FactoryScope factory;
    qp::stack::FakeStack stack;
    qp::stack::call::FakeCallControl calls;
    PjsuaCallbacks callbacks;
    THolder<NewCallCounter> lineEvents;
    THolder<CallEvents> events;
    // Declared last and so destroyed first, before the listeners, the callbacks and the fakes that
    // it works with.
    THolder<PjsipLine> line;
};

}  // namespace enginetest
