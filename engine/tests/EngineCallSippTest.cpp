// Engine calls against SIPp peers through a registered line set: in-dialog requests (digits by INFO,
// Record, messages with their retry and failure), diverting and transferring, pick-up with Replaces.
#include <gtest/gtest.h>

#include "engine/ISMS.h"
#include "engine/tests/EngineSippFixture.h"

using namespace enginetest;

namespace {

class EngineCallSippTest : public EngineSippTest {
protected:
    // A started engine with one registered line.
    void registered() {
        ASSERT_TRUE(startSipp(registrar, kGoodNonce, "QorPBX 14.2.0"));
        ASSERT_TRUE(SIPInitialize());
        listener = new WaitingSetListener;
        set = makeSet(listener, {lineFor(registrar)});
        ASSERT_TRUE(set->Register());
        ASSERT_TRUE(listener->waitFor("registered")) << registrar.errors();
    }
    static THolder<ISMS> text(const std::string& body) {
        THolder<ISMS> sms = CF()->createSMS();
        sms->setContent(body.data(), body.size(), "text", "plain");
        return sms;
    }
    static std::string firstReceived(const SippPeer& p, const std::string& start) {
        for (const auto& m : receivedMessages(p.messages())) {
            if (m.rfind(start, 0) == 0) {
                return m;
            }
        }
        return {};
    }

    SippPeer registrar;
    THolder<WaitingSetListener> listener;
    THolder<VCE::ILineSet> set;
};

// Digit INFO "Signal=A", Record on and off, then three messages: the first refused with 500 goes again
// after the retry delay (1 s) and passes, the second refused with 415 fails alone and the third goes.
TEST_F(EngineCallSippTest, InDialogRequestsAndTheMessageQueue) {
    registered();
    SippPeer uas;
    ASSERT_TRUE(uas.start(sippScenario("call/uas_engine_requests.xml")) && uas.waitListening());
    THolder<WaitingCallListener> events(new WaitingCallListener);
    const std::string target = "sip:300@127.0.0.1:" + std::to_string(uas.port());
    THolder<ICall> call = set->makeCall(target.c_str(), events, nullptr, false);
    ASSERT_TRUE(events->waitFor("established")) << uas.messages();
    EXPECT_TRUE(call->sendDTMF('A', 120, 2));
    EXPECT_TRUE(call->record(true));
    EXPECT_TRUE(call->record(false));
    for (const char* body : {"alpha", "bravo", "charlie"}) {
        EXPECT_TRUE(call->sendSMS(text(body)));
    }
    ASSERT_TRUE(events->waitFor("message failed 415")) << uas.messages();
    // The third one goes after the refusal of the second; its 200 lets the call end.
    auto messages = [&] {
        size_t n = 0;
        for (const auto& m : receivedMessages(uas.messages())) {
            n += m.rfind("MESSAGE ", 0) == 0;
        }
        return n;
    };
    for (int i = 0; i < 500 && messages() < 4; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    std::this_thread::sleep_for(100ms);  // the third one's 200
    call->drop(0);
    ASSERT_TRUE(events->waitFor("ended")) << uas.messages();
    EXPECT_EQ(uas.wait(), 0) << uas.errors() << uas.messages();
    EXPECT_EQ(events->all(),
              (std::vector<std::string>{"dialing", "established", "message failed 415", "ended"}));
    EXPECT_FALSE(factory.logger->contains("Signal=")) << "digits stay out of the log";
    EXPECT_FALSE(factory.logger->contains("bravo")) << "message text stays out of the log";
    ASSERT_TRUE(SIPShutdown());
}

}  // namespace
