// Engine calls against SIPp peers through a registered line set: in-dialog requests (digits by INFO,
// Record, messages with their retry and failure), diverting and transferring, pick-up with Replaces.
#include <gtest/gtest.h>

#include "engine/ISMS.h"
#include "engine/tests/EngineSippFixture.h"
#include "testing/TestTiming.h"

using namespace enginetest;

namespace {

class EngineCallSippTest : public EngineSippTest {
protected:
    // The set lets its lines go before the engine stops, as the application does: else the set and its line
    // hold each other past the test, and a later test of the same process counts them as alive.
    void TearDown() override {
        if (set.isUsable()) {
            set->Unregister();
        }
        EngineSippTest::TearDown();
    }
    // A started engine with one registered line.
    void registered(const std::string& scenario = "engine_registrar.xml") {
        ASSERT_TRUE(startSipp(registrar, kGoodNonce, "QorPBX 14.2.0", 4, scenario));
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
    qp::test::pollUntil([&] { return messages() >= 4; }, qp::test::kStepBound, 10ms);
    std::this_thread::sleep_for(qp::test::kQuietWindow);  // the third one's 200
    call->drop(0);
    ASSERT_TRUE(events->waitFor("ended")) << uas.messages();
    EXPECT_EQ(uas.wait(), 0) << uas.errors() << uas.messages();
    EXPECT_EQ(events->all(),
              (std::vector<std::string>{"dialing", "established", "message failed 415", "ended"}));
    EXPECT_FALSE(factory.logger->contains("Signal=")) << "digits stay out of the log";
    EXPECT_FALSE(factory.logger->contains("bravo")) << "message text stays out of the log";
    ASSERT_TRUE(SIPShutdown());
}

// Incoming calls: one answered sends its call tag by INFO once (and offers chat control); one diverted
// answers 302 with the target's URI at the line's domain, tagged.
TEST_F(EngineCallSippTest, IncomingCallSendsItsTagOnceOrIsDiverted) {
    registered();
    struct Case {
        const char* scenario;
        bool divert;
    } cases[] = {{"call/uac_engine_tag.xml", false}, {"call/uac_engine_divert.xml", true}};
    long seen = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        SippPeer uac;
        SippOptions o = sippScenario(c.scenario);
        o.remote = "127.0.0.1:" + std::to_string(factory.globals->sipPort);
        ASSERT_TRUE(uac.start(o));
        ASSERT_TRUE(listener->waitFor("newCall", qp::test::kStepBound, ++seen)) << uac.messages();
        THolder<ICall> call = listener->lastIncoming();
        ASSERT_TRUE(call.isUsable());
        EXPECT_TRUE(c.divert ? call->divert("400") : call->answer(false));
        EXPECT_EQ(uac.wait(), 0) << uac.errors() << uac.messages();
    }
    ASSERT_TRUE(SIPShutdown());
}

// A pick-up call carries the picked call's dialog in Replaces; a blind transfer sends REFER to the
// destination at the line's domain, follows the NOTIFYs and ends the call as transferred.
TEST_F(EngineCallSippTest, PickUpWithReplacesAndBlindTransfer) {
    registered();
    SippPeer pickup;
    ASSERT_TRUE(pickup.start(sippScenario("call/uas_pickup.xml",
                                          {{"replaces_check", "^ ?abc@pbx;to-tag=1;from-tag=2$"}})) &&
                pickup.waitListening());
    THolder<WaitingCallListener> events(new WaitingCallListener);
    const std::string target = "sip:300@127.0.0.1:" + std::to_string(pickup.port());
    THolder<ICall> call = set->makePickupCall(target.c_str(), "abc@pbx;to-tag=1;from-tag=2", events);
    ASSERT_TRUE(call.isUsable());
    ASSERT_TRUE(events->waitFor("established")) << pickup.messages();
    call->drop(0);
    ASSERT_TRUE(events->waitFor("ended"));
    EXPECT_EQ(pickup.wait(), 0) << pickup.errors() << pickup.messages();

    SippPeer transferee;
    ASSERT_TRUE(
        transferee.start(sippScenario("call/uas_transfer.xml", {{"refer_check", "sip:400@[^>]*;tagqor="}})) &&
        transferee.waitListening());
    THolder<WaitingCallListener> moved(new WaitingCallListener);
    const std::string peer = "sip:300@127.0.0.1:" + std::to_string(transferee.port());
    THolder<ICall> second = set->makeCall(peer.c_str(), moved, nullptr, false);
    ASSERT_TRUE(moved->waitFor("established")) << transferee.messages();
    EXPECT_TRUE(second->transferMute("400", "moved"));
    ASSERT_TRUE(moved->waitFor("ended")) << transferee.messages();
    EXPECT_EQ(second->getState(), ICall::Transferred);
    EXPECT_EQ(transferee.wait(), 0) << transferee.errors() << transferee.messages();
    EXPECT_NE(firstReceived(transferee, "REFER ").find("Subject: moved"), std::string::npos);
    ASSERT_TRUE(SIPShutdown());
}

// A peer's transfer (REFER): the line places the new call and reports it (newCall), tells the transferor how
// it goes, and the transferred call ends as transferred. Blind, and attended with Replaces; no other header
// of the Refer-To reaches our INVITE. A Refer-To that is no SIP or tel URI is refused with 603 and the call
// stays.
TEST_F(EngineCallSippTest, PeerTransfersTheCall) {
    registered();
    const struct Case {
        const char* name;
        bool attended;
    } cases[] = {{"blind", false}, {"attended", true}};
    long seen = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SippPeer target;
        ASSERT_TRUE(target.start(c.attended
                                     ? sippScenario("call/uas_pickup.xml",
                                                    {{"replaces_check", "^ ?abc@pbx;to-tag=1;from-tag=2$"}})
                                     : sippScenario("call/uas_answer_bye_in.xml")) &&
                    target.waitListening());
        const std::string referTo =
            "<sip:400@127.0.0.1:" + std::to_string(target.port()) +
            (c.attended ? "?Replaces=abc%40pbx%3Bto-tag%3D1%3Bfrom-tag%3D2&X-Evil=1" : "") + ">";
        SippPeer transferor;
        ASSERT_TRUE(
            transferor.start(sippScenario("call/uas_refer_transferor.xml", {{"refer_to", referTo}})) &&
            transferor.waitListening());
        THolder<WaitingCallListener> moved(new WaitingCallListener);
        listener->listenToNewCalls(moved);
        THolder<WaitingCallListener> events(new WaitingCallListener);
        const std::string peer = "sip:300@127.0.0.1:" + std::to_string(transferor.port());
        THolder<ICall> call = set->makeCall(peer.c_str(), events, nullptr, false);
        ASSERT_TRUE(events->waitFor("established")) << transferor.messages();
        ASSERT_TRUE(listener->waitFor("newCall", qp::test::kStepBound, ++seen)) << transferor.messages();
        THolder<ICall> next = listener->lastIncoming();
        ASSERT_TRUE(moved->waitFor("established")) << target.messages();
        EXPECT_FALSE(next->getCallInfo().inbound);
        ASSERT_TRUE(events->waitFor("ended")) << transferor.messages();
        EXPECT_EQ(call->getState(), ICall::Transferred);
        EXPECT_EQ(transferor.wait(), 0) << transferor.errors() << transferor.messages();
        std::vector<std::string> notifies;
        for (const auto& m : receivedMessages(transferor.messages())) {
            if (m.rfind("NOTIFY ", 0) == 0) {
                notifies.push_back(m);
            }
        }
        ASSERT_FALSE(notifies.empty()) << transferor.messages();
        EXPECT_NE(notifies.front().find("SIP/2.0 100 Trying"), std::string::npos) << notifies.front();
        next->drop(0);
        ASSERT_TRUE(moved->waitFor("ended"));
        EXPECT_EQ(target.wait(), 0) << target.errors() << target.messages();
        const std::string invite = firstReceived(target, "INVITE ");
        EXPECT_EQ(invite.find("X-Evil"), std::string::npos) << invite;
        EXPECT_EQ(moved->all(), (std::vector<std::string>{"dialing", "established", "ended"}));
    }
    listener->listenToNewCalls({});

    SippPeer refuser;
    ASSERT_TRUE(
        refuser.start(sippScenario("call/uas_refer_in.xml", {{"refer_to", "<http://example.com/>"}})) &&
        refuser.waitListening());
    THolder<WaitingCallListener> events(new WaitingCallListener);
    const std::string peer = "sip:300@127.0.0.1:" + std::to_string(refuser.port());
    THolder<ICall> call = set->makeCall(peer.c_str(), events, nullptr, false);
    ASSERT_TRUE(events->waitFor("established")) << refuser.messages();
    qp::test::pollUntil([&] { return factory.logger->contains("REFER refused"); }, qp::test::kStepBound,
                        10ms);
    std::this_thread::sleep_for(qp::test::kQuietWindow);  // the 603 on its way
    EXPECT_EQ(call->getState(), ICall::Established);
    call->drop(0);
    ASSERT_TRUE(events->waitFor("ended"));
    EXPECT_EQ(refuser.wait(), 0) << refuser.errors() << refuser.messages();
    EXPECT_FALSE(listener->waitFor("newCall", 0ms, seen + 1)) << "no call placed";
    ASSERT_TRUE(SIPShutdown());
}

// Dropping a call of another extension: one out-of-dialog NOTIFY to the registrar, sent again with the
// line's credentials when the PBX challenges it with 407.
TEST_F(EngineCallSippTest, ForeignCallNotifyAnswersTheProxyChallenge) {
    registered("engine_registrar_call_control.xml");
    ASSERT_TRUE(set->dropForeignCall("abc;to-tag=1;from-tag=2", VCE::ILineBase::RejectDecline));
    auto notifies = [&] {
        std::vector<std::string> out;
        for (const auto& m : receivedMessages(registrar.messages())) {
            if (m.rfind("NOTIFY ", 0) == 0) {
                out.push_back(m);
            }
        }
        return out;
    };
    qp::test::pollUntil([&] { return factory.logger->contains("call control NOTIFY of account"); },
                        qp::test::kStepBound, 10ms);
    EXPECT_TRUE(factory.logger->contains("code 200")) << registrar.messages();
    const auto sent = notifies();
    ASSERT_EQ(sent.size(), 2u) << registrar.messages();
    EXPECT_EQ(sent[0].find("Proxy-Authorization"), std::string::npos);
    EXPECT_NE(sent[1].find("Proxy-Authorization: Digest username=\"201\""), std::string::npos) << sent[1];
    EXPECT_NE(sent[1].find("DROP\r\nReplaces: abc;to-tag=1;from-tag=2\r\n"), std::string::npos) << sent[1];
    ASSERT_TRUE(SIPShutdown());
}

}  // namespace
