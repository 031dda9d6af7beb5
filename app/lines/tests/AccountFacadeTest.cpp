// The account facade over the line listener and a fake engine line: placing and taking calls, the redial
// list, API-side diverts, registration texts and the count of calls in progress.
#include <gtest/gtest.h>

#include "app/core/ToolsDurations.h"
#include "app/lines/OldSipAccount.h"
#include "app/lines/VCEAccountCfg.h"
#include "app/lines/VCECall.h"
#include "app/lines/VCELine.h"
#include "app/lines/tests/LinesFakes.h"
#include "testing/FakeMainLoop.h"

using namespace linestest;
using namespace std::chrono_literals;

namespace {

// Wires an OldSipAccount to an environment of lambdas that read and write this fixture's own
// members. As the lambdas look at the members when they are called, a test can change network,
// session or callId halfway and the next call sees the new value. Results come back the same way:
// status numbers, counters and the redial and divert lists.
struct FacadeFixture : ::testing::Test {
    FacadeFixture() {
        // The translator gives the key back, so expected texts below are keys such as .msg.onhook.
        // It is global, hence the reset in the destructor.
        tools::setTranslator([](const QString& k) { return k; });
        env.openCurrentLine = [this] { return freeLine; };
        env.takeIncomingCall = [this] { return freeLine; };
        env.setLineStatus = [this](PhoneLine*, int s) { lineStatus = s; };
        env.lineCallId = [this](PhoneLine*) { return callId; };
        env.setTransferStatus = [this](PhoneLine*, int s) { transferStatus = s; };
        env.setLastDial = [this](const QString& n) { redial << n; };
        env.setTransferStarted = [this] { ++transfersStarted; };
        env.onSIPRegistered = [this] { ++registeredTold; };
        env.hasNetwork = [this] { return network; };
        env.wakingUp = [this] { return waking; };
        env.apiDivert = [this](int id, const QString& n) {
            apiDiverts << QStringLiteral("%1>%2").arg(id).arg(n);
            return session;
        };
        env.recordEnv.releaseLine = [this](PhoneLine*) { ++released; };
        env.recordEnv.requireUserAttention = [this](OldSipCall*) { ++attention; };
        account = std::make_unique<OldSipAccount>(env);
        listener = std::make_unique<VCELineListenerImpl>(account.get());
        // The account and the listener point at each other: the listener takes the account in its
        // constructor, so the way back can be set only now. Members are destroyed in reverse
        // order, so the listener goes before the account it points at.
        account->setLineListener(listener.get());
        line = std::make_unique<VCELine>(lineSet, listener.get());
        VCEAccountCfg cfg;
        cfg.m_user = QStringLiteral("101");
        cfg.m_sipDomain = QStringLiteral("pbx");
        line->setConfiguration(&cfg, nullptr);
        listener->onRegistered(line.get(), 0);
    }
    ~FacadeFixture() override { tools::setTranslator(nullptr); }

    FakeMainLoop loop;
    AccountFacadeEnv env;
    std::unique_ptr<OldSipAccount> account;
    std::unique_ptr<VCELineListenerImpl> listener;
    MTObjects::THolder<FakeLineSet> lineSet{new FakeLineSet};
    std::unique_ptr<VCELine> line;
    int storage = 0;
    // Just an address to compare with; there is no PhoneLine behind it, so nothing may dereference
    // it. A test sets it to nullptr to play "no line free".
    PhoneLine* freeLine = reinterpret_cast<PhoneLine*>(&storage);
    int lineStatus = 0, callId = -1, transferStatus = 0, transfersStarted = 0, registeredTold = 0,
        released = 0, attention = 0;
    bool network = true, waking = false, session = true;
    QStringList redial, apiDiverts;
};

TEST_F(FacadeFixture, PlacingACallTrimsAndRemembersTheNumber) {
    lineSet->nextCall = new FakeCall;
    // With a null line the account takes the one from openCurrentLine. The redial entry, the line
    // status and the call count are in place when makeCall2 returns, before the loop has run.
    ASSERT_TRUE(account->makeCall2(QStringLiteral("  200\r\n"), nullptr, false));
    EXPECT_EQ(redial, QStringList{"200"});
    EXPECT_EQ(lineStatus, 5);
    EXPECT_EQ(account->activeCalls(), 1);
    // The engine gets its makeCall from the loop and not inside makeCall2, so the clock has to
    // move before the command can be looked for.
    loop.advance(500ms);
    EXPECT_EQ(lineSet->commands.back(), "makeCall:200");
    ASSERT_NE(account->getCallVCE(freeLine), nullptr);
    EXPECT_EQ(account->getCallVCE(freeLine)->m_remoteExt, QStringLiteral("200"));

    // The call ends: the line is released and the count drops.
    fireFromThread([&] { lineSet->nextCall->listener->ended(lineSet->nextCall); });
    // The end comes from another thread; the line's release and the lower count are looked for
    // after the loop has run.
    loop.runPending();
    EXPECT_EQ(released, 1);
    EXPECT_EQ(account->activeCalls(), 0);

    lineSet->nextCall = new FakeCall;
    account->makeCall2(QStringLiteral("8000"), freeLine, true);
    EXPECT_EQ(redial, QStringList{"200"});  // conference calls are not redialled
}

// Both ways to a line, openCurrentLine and takeIncomingCall, give null here. The refused calls
// must leave the count at 0, or the account would go on reporting a call in progress.
TEST_F(FacadeFixture, NoFreeLine) {
    freeLine = nullptr;
    EXPECT_FALSE(account->makeCall2(QStringLiteral("200"), nullptr, false));
    EXPECT_EQ(account->onIncomingCallVCE(), nullptr);
    EXPECT_EQ(account->onPlacedCallVCE(), nullptr);
    EXPECT_EQ(account->activeCalls(), 0);
}

// Calls that did not start from a line: an incoming one rings, one the engine placed (a peer's transfer)
// shows as dialled and asks for no attention once answered.
TEST_F(FacadeFixture, EngineCallsTakeAFreeLine) {
    struct Case {
        bool incoming;
        int status;
        int attention;
    } cases[] = {{true, 4, 1}, {false, 5, 0}};
    for (const Case& c : cases) {
        attention = 0;
        // The cast down to OldSipCall is unchecked, so it holds only as long as the account makes
        // its records of that class.
        auto* record =
            static_cast<OldSipCall*>(c.incoming ? account->onIncomingCallVCE() : account->onPlacedCallVCE());
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->m_line, freeLine);
        EXPECT_EQ(lineStatus, c.status) << c.incoming;
        EXPECT_EQ(record->m_bIsIncoming, c.incoming);
        EXPECT_EQ(account->activeCalls(), 1);
        record->onVCEEstablished(false);
        loop.runPending();
        EXPECT_EQ(attention, c.attention) << c.incoming;
        // Ending the record brings the count back to 0, which the next row needs to find exactly 1
        // again.
        record->onVCEEnded();
        EXPECT_EQ(account->activeCalls(), 0);
    }
}

TEST_F(FacadeFixture, RegistrationTexts) {
    const int before = registeredTold;  // the fixture's line registered already
    account->onRegistrationComplete(true, 0);
    EXPECT_EQ(registeredTold, before + 1);
    EXPECT_EQ(account->getRegistrationStatusText(false), QStringLiteral(".msg.onhook"));
    // With a call in progress the on-hook text gives way to a null string, unless the caller
    // passes true.
    account->onIncomingCallVCE();
    EXPECT_TRUE(account->getRegistrationStatusText(false).isNull());
    EXPECT_EQ(account->getRegistrationStatusText(true), QStringLiteral(".msg.onhook"));

    // The rows fix the precedence: 407 wins even without a network, a missing network wins over
    // 503, and so does waking up. The call taken above is still in progress, yet the texts are not
    // null: the null string belongs to the registered state.
    struct Case {
        int code;
        bool network, waking;
        const char* text;
    } cases[] = {{407, false, false, ".msg.invalidpbx"}, {503, false, false, ".msg.nonetwork"},
                 {503, true, true, ".msg.wakingup"},     {200, true, false, ".msg.notregistered"},
                 {0, true, false, ".msg.notregistered"}, {503, true, false, ".sip.503"},
                 {499, true, false, "SIP error 499"}};
    for (const Case& c : cases) {
        network = c.network;
        waking = c.waking;
        account->onRegistrationComplete(false, c.code);
        EXPECT_FALSE(account->isRegistered());
        EXPECT_EQ(account->getRegistrationStatusText(false), QString::fromLatin1(c.text)) << c.code;
    }
}

TEST_F(FacadeFixture, DivertGoesToTheApiForApiSideCalls) {
    IVCECallRecord* record = account->onIncomingCallVCE();
    MTObjects::THolder<FakeCall> call(new FakeCall);
    std::shared_ptr<VCECall> vc = VCECall::create(call, true, listener.get());
    // Ties the engine call to the record that holds the line; this is how a divert asked for by
    // line finds its engine call.
    vc->setRecord(record);

    EXPECT_TRUE(account->divertToNumberVCE(freeLine, QStringLiteral("300")));
    EXPECT_EQ(call->commands().back(), "divert:300");
    EXPECT_TRUE(apiDiverts.isEmpty());

    // With this call id the divert goes to the API as id 7, and the engine call is dropped with
    // 486 instead of diverted.
    callId = 1007;
    EXPECT_TRUE(account->divertToNumberVCE(freeLine, QStringLiteral("400")));
    EXPECT_EQ(apiDiverts, QStringList{"7>400"});
    EXPECT_EQ(call->commands().back(), "drop:486");
    EXPECT_EQ(account->getCallCurrentDurationVCE(freeLine), -1);

    session = false;
    EXPECT_FALSE(account->divertToNumberVCE(freeLine, QStringLiteral("500")));
    // 500 is remembered although its divert failed, so the redial list does not depend on the
    // outcome.
    EXPECT_EQ(redial, (QStringList{"300", "400", "500"}));
}

TEST_F(FacadeFixture, BlindTransferMarksTheLine) {
    account->onIncomingCallVCE();
    // The transfer status and the transfer-started notice are set even though the transfer itself
    // returns false.
    EXPECT_FALSE(account->transferMuteVCE(freeLine, QStringLiteral("300"), true));  // no call on the line
    EXPECT_EQ(transferStatus, 1);
    EXPECT_EQ(transfersStarted, 1);
    EXPECT_TRUE(redial.isEmpty());
}

TEST_F(FacadeFixture, WithoutALineListenerTheCallFailsOnItsLine) {
    account->setLineListener(nullptr);
    // True means just that the call got its line. The failure follows on the loop, which releases
    // the line and takes the count back to 0.
    ASSERT_TRUE(account->makeCall2(QStringLiteral("200"), freeLine, false));
    loop.advance(500ms);
    EXPECT_EQ(released, 1);
    EXPECT_EQ(account->activeCalls(), 0);
    EXPECT_FALSE(account->hangupVCE(freeLine));
    EXPECT_FALSE(account->dtmfVCE(freeLine, QStringLiteral("1")));
    EXPECT_EQ(account->getCallVCE(freeLine), nullptr);
}

}  // namespace
