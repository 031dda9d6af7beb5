// The SIP line and the stack callbacks on the FakeStack, on the real worker thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "engine/EngineStack.h"
#include "engine/G729CodecFactory.h"
#include "engine/IBizCallFactory.h"
#include "engine/ObjectsStorage.h"
#include "engine/PbxIdentity.h"
#include "engine/PjsipLine.h"
#include "engine/PjsuaCallbacks.h"
#include "engine/tests/EngineFakes.h"
#include "engine/tests/Settle.h"
#include "stack/FakeStack.h"
#include "stack/Worker.h"
#include "stack/call/FakeCallControl.h"
#include "stack/media/MediaEndpoint.h"

using enginetest::settle;
using MTObjects::THolder;
using qp::stack::AccountInfo;
using qp::stack::FakeStack;
using qp::stack::RegState;
using qp::stack::Worker;

namespace {

// Writes each listener call down as one string, so a test compares the whole sequence and an extra
// callback fails it as surely as a missing one. take() hands the log over and empties it.
class LineEvents : public enginetest::QuietLineListener, public enginetest::EventLog {
public:
    void registered(THolder<ILine>, std::string contact) override { add("registered " + contact); }
    void unregistered(THolder<ILine>, int32_t code) override { add("unregistered " + std::to_string(code)); }
    void message_waiting(THolder<ILine>, int32_t n, int32_t o) override {
        add("mwi " + std::to_string(n) + "/" + std::to_string(o));
    }
};

// Stands in for the tunnel: it hands out the transport id it was built with and counts Resume and
// Detach, so a test can tell when the line wakes it and lets it go.
class FakeTunnel : public ILineTunnelTransport {
public:
    explicit FakeTunnel(int transport) : transport(transport) {}
    bool MTRefIsValid() override { return true; }
    int GetTransportId() override { return transport; }
    std::string GetLocalAddress() override { return "127.0.0.1"; }
    void Resume() override { ++resumed; }
    void Pause() override {}
    void Detach() override { ++detached; }
    int transport;
    int resumed = 0;
    int detached = 0;
};

// Lines do their work on the real worker thread, so each test acts, waits with settle() and only
// then reads the fake stack's operation log or the listener's events. Reading without the wait
// would race with the worker.
class PjsipLineTest : public ::testing::Test {
protected:
    // The worker comes first because the engine's steps run on it. Clearing the log after the
    // stack's start leaves a test only the operations its own line caused, which lets exact
    // comparisons such as "addAccount 0" hold.
    void SetUp() override {
        ASSERT_TRUE(Worker::instance().start());
        ASSERT_TRUE(stack.start({}));
        stack.clearCalls();
        stack.setCallbacks(&callbacks);
        calls.setCallbacks(&callbacks);
        EngineStack::install(&stack, &calls, nullptr);
        factory.globals = new enginetest::PbxGlobals;
        CF()->setGlobals(factory.globals);
        events = new LineEvents;
    }
    // The order matters: dropping the lines may post more work, and settle() lets that run while
    // the stack is still installed and the worker still turns. EngineStack then lets go of the
    // fixture's stack and call control before they are destroyed, and the worker stops last.
    void TearDown() override {
        ObjectsStorage::instance().lines.Clear();
        settle();
        ObjectsStorage::instance().timerHeap.Clear();
        PjsipLine::setTunnelTransportFactory(nullptr);
        EngineStack::install(nullptr, nullptr, nullptr);
        Worker::instance().stop();
    }

    // The smallest configuration that yields an account: no tunnel, push token, proxy or STUN
    // server. The prefix "0" is why tests look for contact parameters that start with
    // "rinstance=0-".
    static LineCfg config() {
        LineCfg c;
        c.user = "201";
        c.authId = "201";
        c.password = "pw";
        c.sipDomain = "pbx.example";
        c.rinstancePrefix = "0";
        return c;
    }
    // The account is made by setConfiguration, not by the constructor. After settle() the line
    // either has its account id or, when no account could be made, still reports kInvalidId.
    THolder<PjsipLine> makeLine(const LineCfg& cfg = config()) {
        THolder<PjsipLine> line(new PjsipLine(CF(), events, nullptr));
        line->setConfiguration(cfg);
        settle();
        return line;
    }
    // A line that sent its REGISTER (the stack shows its Contact); `id`: its account.
    THolder<PjsipLine> registeringLine(int* id, const LineCfg& cfg = config()) {
        THolder<PjsipLine> line = makeLine(cfg);
        *id = line->getAccountId();
        // Must precede Register: a line is looked up by account id and also by the rinstance in
        // the account's Contact, so without this the answer to the REGISTER would find no line.
        showContact(*id);
        line->Register();
        settle();
        return line;
    }
    // The Contact the stack would show once it sent a REGISTER with the account's parameters.
    void showContact(int id) {
        // Starts from a copy of the current info, so other fields set earlier survive. The
        // parameters are read back from the account because the rinstance in them is generated for
        // each line.
        AccountInfo info = *stack.accountInfo(id);
        info.contact = "<sip:201@127.0.0.1:5060" + stack.accountConfig(id)->contactParams + ">";
        stack.setAccountInfo(id, info);
    }
    // Plays the server's reply to a REGISTER. `mark` says whether the nonce mark was seen, and a
    // null `ua` leaves the User-Agent header out altogether.
    void answer(int id, int code, uint32_t expires, bool mark = true, const char* ua = "QorPBX 14.1") {
        RegState st;
        st.code = code;
        st.expires = expires;
        st.nonceMark = mark;
        auto msg = std::make_shared<qp::stack::SipMessage>();
        msg->isRequest = false;
        msg->statusCode = code;
        if (ua) {
            msg->headers.push_back({"User-Agent", ua});
        }
        st.response = msg;
        // The callback runs on the worker, as it does in the engine. postAndWait covers the
        // callback itself, and settle() then covers whatever the callback posted or put on the
        // timer heap.
        Worker::instance().postAndWait([&] { stack.fireRegState(id, st); });
        settle();
    }
    // Returns what the stack was asked to do since the last call and empties the log. Tests also
    // call it for the emptying alone, to drop set-up operations before the step they check.
    std::vector<std::string> ops() {
        auto c = stack.calls();
        stack.clearCalls();
        return c;
    }

    // Declared first so that it is destroyed last: members go in reverse order, so the listener,
    // the callbacks and both fakes are gone before the factory scope ends.
    enginetest::FactoryScope factory;
    FakeStack stack;
    qp::stack::call::FakeCallControl calls;
    PjsuaCallbacks callbacks;
    THolder<LineEvents> events;
};

// Sets nearly every option that shapes an account and reads the result back from the stack, so a
// change in how one setting is mapped shows up here first.
TEST_F(PjsipLineTest, AccountSettingsFromTheConfiguration) {
    LineCfg cfg = config();
    cfg.displayName = "Front \"Desk\"";
    cfg.sipTransport = kSipTransportTcp;
    cfg.instanceId = "i-1";
    cfg.pushToken = "tok";
    cfg.makeCallHeader = true;
    cfg.proxy = "proxy.example";
    cfg.rtpMode = kRtpModeAllowSecure;
    THolder<PjsipLine> line = makeLine(cfg);
    const int id = line->getAccountId();
    ASSERT_NE(id, qp::stack::kInvalidId);
    auto acc = *stack.accountConfig(id);
    // The quotes inside the display name are escaped with a backslash, because the name itself
    // stands in quotes. Unescaped, the second quote would end the name after Front.
    EXPECT_EQ(acc.identity, "\"Front \\\"Desk\\\"\"<sip:201@pbx.example>");
    EXPECT_EQ(acc.registrarUri, "sip:pbx.example;transport=tcp");
    EXPECT_EQ(acc.proxy, "sip:proxy.example;transport=tcp");
    ASSERT_EQ(acc.registerHeaders.size(), 2u);
    // The push header joins the token and the instance id. It comes before the make-call header,
    // and the checks rely on that order.
    EXPECT_EQ(acc.registerHeaders[0].value, "tok;inst=\"i-1\"");
    EXPECT_EQ(acc.registerHeaders[1].value, "call;answer;drop;activate;divert");
    // rfind with position 0 is a starts-with test. The rest of the rinstance is generated, so only
    // its length, 32 characters after the prefix, can be checked.
    EXPECT_EQ(acc.contactParams.rfind(";inst=\"i-1\";rinstance=0-", 0), 0u) << acc.contactParams;
    EXPECT_EQ(acc.contactParams.size(), std::string(";inst=\"i-1\";rinstance=0-").size() + 32);
    EXPECT_TRUE(acc.mwi);
    EXPECT_TRUE(acc.contactRewrite);
    ASSERT_TRUE(acc.credential);
    // The realm "*" lets the credential answer a challenge whatever realm the server names.
    EXPECT_EQ(acc.credential->realm, "*");
    EXPECT_EQ(acc.media.srtpUse, 1);
    // Follows from the configuration naming no STUN server.
    EXPECT_TRUE(acc.media.stunDisabled);
    EXPECT_EQ(acc.media.firstRtpPort, 10000);
    // The account carries a predicate that recognises the PBX's own nonces. The left operand keeps
    // an unset predicate from being called, so its absence shows as a failed check.
    EXPECT_TRUE(acc.nonceMark && acc.nonceMark(pbx::MakePbxNonce("1", "2")));
    EXPECT_EQ(ops(), (std::vector<std::string>{"addAccount 0"})) << "adding sends nothing";
}

// With the stack stopped, the configuration is stored but no account comes of it. Register then
// reports 503 through the listener and does not stay in the registering state, so the caller isn't
// left waiting for an answer.
TEST_F(PjsipLineTest, NoAccountBeforeTheStackRunsThenRegisterReports503) {
    stack.stop();
    THolder<PjsipLine> line = makeLine();
    EXPECT_FALSE(line->PjsuaAccountExists());
    EXPECT_EQ(line->getConfiguration().user, "201") << "kept for later";
    line->Register();
    settle();
    EXPECT_EQ(events->take(), (std::vector<std::string>{"unregistered 503"}));
    EXPECT_FALSE(line->IsRegisteringActive());
}

// Runs one server answer per row against a fresh line and checks both what the listener hears and
// whether the line takes the registration back with an un-REGISTER.
TEST_F(PjsipLineTest, RegistrationAnswers) {
    struct Case {
        const char* name;
        int code;
        uint32_t expires;
        bool mark;
        const char* ua;
        std::vector<std::string> events;
        bool withdrawn;  // an un-REGISTER follows
    };
    // Success needs code 200, a non-zero expiry, the nonce mark and an accepted PBX version
    // together. In the fourth and fifth rows the server has stored a binding the line refuses, so
    // it reports 407 and withdraws it. With expiry 0 there is no binding, hence no un-REGISTER.
    const Case cases[] = {
        {"accepted", 200, 3600, true, "QorPBX 14.1", {"registered <contact>"}, false},
        {"401 is reported as 407", 401, 0, true, nullptr, {"unregistered 407"}, false},
        {"403", 403, 0, true, nullptr, {"unregistered 403"}, false},
        {"200 without the nonce mark", 200, 3600, false, "QorPBX 14.1", {"unregistered 407"}, true},
        {"200 from an old PBX", 200, 3600, true, "QorPBX 13.0", {"unregistered 407"}, true},
        {"200 with expiry 0 is no success", 200, 0, true, "QorPBX 14.1", {"unregistered 200"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int id = -1;
        THolder<PjsipLine> line = registeringLine(&id);
        // Drops the account creation and the first REGISTER, so the count below sees only what the
        // answer caused.
        ops();
        answer(id, c.code, c.expires, c.mark, c.ua);
        std::vector<std::string> got = events->take();
        // The reported contact contains the line's generated rinstance, so it is replaced by a
        // fixed text that the table can hold.
        for (auto& e : got) {
            if (e.rfind("registered <", 0) == 0) {
                e = "registered <contact>";
            }
        }
        EXPECT_EQ(got, c.events);
        const auto o = ops();
        EXPECT_EQ(std::count(o.begin(), o.end(), "setRegistration " + std::to_string(id) + " 0"),
                  c.withdrawn ? 1 : 0);
        // Retires this row's line and removes its account by hand, since no answer to the
        // un-REGISTER will come to do it. The last take() throws away leftover events before the
        // next row.
        line->Unregister(0, true);
        settle();
        stack.removeAccount(id);
        events->take();
    }
}

// Covers the line's memory between answers: a second 200 is a refresh and stays silent, while a
// 200 after a reported failure is undone. The listener's last word and the server's state
// therefore agree.
TEST_F(PjsipLineTest, RefreshesRaiseRegisteredOnceAndLateSuccessIsUndone) {
    int id = -1;
    THolder<PjsipLine> line = registeringLine(&id);
    answer(id, 200, 3600);
    answer(id, 200, 3600);
    EXPECT_EQ(events->take().size(), 1u) << "a refresh raises nothing";
    EXPECT_EQ(line->getServerUA(), "QorPBX 14.1");

    answer(id, 408, 0);
    EXPECT_EQ(events->take(), (std::vector<std::string>{"unregistered 408"}));
    ops();
    answer(id, 200, 3600);
    EXPECT_TRUE(events->take().empty()) << "the line had reported itself unregistered";
    // The 0 asks the stack to un-REGISTER. The late 200 created a binding at the server for a line
    // its owner already believes to be offline.
    EXPECT_EQ(ops(), (std::vector<std::string>{"setRegistration " + std::to_string(id) + " 0"}));
}

// The line lets go of its account at once, but the account itself has to stay in the stack until
// the un-REGISTER is answered. That answer finds no line under the id, which is the cue to delete
// the account.
TEST_F(PjsipLineTest, DestroyedLineLeavesTheRegistryAndItsAccountGoesWithTheNextAnswer) {
    int id = -1;
    THolder<PjsipLine> line = registeringLine(&id);
    answer(id, 200, 3600);
    events->take();
    EXPECT_TRUE(ObjectsStorage::instance().GetLine(id).isUsable());
    line->Unregister(0, true);
    settle();
    // Looks in the registry directly. GetLine also returns nothing when the rinstance differs, so
    // it could not show that the entry itself is gone.
    EXPECT_FALSE(ObjectsStorage::instance().lines.get(id).isUsable());
    EXPECT_EQ(line->getAccountId(), qp::stack::kInvalidId);
    answer(id, 200, 0);
    EXPECT_FALSE(stack.isAccountValid(id)) << "the un-REGISTER's answer found no line: account deleted";
}

// Account ids are reused, so an id alone doesn't prove which line an account belongs to. The
// registry also wants the line's rinstance in the account's Contact.
TEST_F(PjsipLineTest, LineWhoseContactLostItsRinstanceIsNotFound) {
    int id = -1;
    THolder<PjsipLine> line = registeringLine(&id);
    EXPECT_TRUE(ObjectsStorage::instance().GetLine(id).isUsable());
    AccountInfo info = *stack.accountInfo(id);
    // Same address and same "0-" prefix, but other digits, so only a comparison of the whole
    // rinstance can tell the two apart.
    info.contact = "<sip:201@127.0.0.1:5060;rinstance=0-ffffffffffffffffffffffffffffffff>";
    stack.setAccountInfo(id, info);
    EXPECT_FALSE(ObjectsStorage::instance().GetLine(id).isUsable());
    // This 200 would normally raise "registered". With no line found it raises nothing, and the
    // account is deleted as one without an owner.
    answer(id, 200, 3600);
    EXPECT_TRUE(events->take().empty());
    EXPECT_FALSE(stack.isAccountValid(id));
}

// A changed push token must reach the server without a new account, while an unchanged
// configuration must cause no traffic, because the application may set it again at will.
TEST_F(PjsipLineTest, NewPushTokenSwapsTheHeaderAndRegistersAfresh) {
    LineCfg cfg = config();
    cfg.pushToken = "old";
    cfg.makeCallHeader = true;
    int id = -1;
    THolder<PjsipLine> line = registeringLine(&id, cfg);
    answer(id, 200, 3600);
    ops();
    line->setConfiguration(cfg);
    settle();
    EXPECT_TRUE(ops().empty()) << "same token: nothing";
    cfg.pushToken = "new";
    line->setConfiguration(cfg);
    settle();
    auto headers = stack.registerHeaders(id);
    // Still two headers: the old token is replaced, not joined by the new one, and the make-call
    // header survives the swap.
    ASSERT_EQ(headers.size(), 2u);
    EXPECT_EQ(headers[0].name, "X-Push");
    EXPECT_EQ(headers[0].value, "new");
    EXPECT_EQ(headers[1].name, "X-MakeCall");
    const std::string n = std::to_string(id);
    // The order is part of the rule: the new headers must be in place before the old registration
    // is reset and the next REGISTER goes out, or that REGISTER would carry the old token.
    EXPECT_EQ(ops(), (std::vector<std::string>{"setRegisterHeaders " + n, "resetRegistration " + n,
                                               "setRegistration " + n + " 1"}));
    // The second REGISTER gets no answer here, so the one event is from the first. The reset
    // raises no "unregistered" of its own.
    EXPECT_TRUE(events->take().size() == 1) << "only the first registration was reported";
}

// Fills the stack's account table and checks which account is given up. One without a line may go,
// but one that belongs to a registered line may not, even if the new line then gets none.
TEST_F(PjsipLineTest, SixteenAccountsMakeRoomByDeletingOneWithoutALine) {
    qp::stack::AccountConfig other;
    other.identity = "sip:x@pbx.example";
    for (int i = 0; i < qp::stack::kMaxAccounts; ++i) {
        ASSERT_EQ(stack.addAccount(other, false), i);
    }
    // Account 0 and 1 belong to registered lines; 2 is the first without one.
    THolder<PjsipLine> keep[2];
    for (int i = 0; i < 2; ++i) {
        // Freeing id i lets the next line take exactly that id, which the assertion below
        // confirms.
        stack.removeAccount(i);
        keep[i] = makeLine();
        ASSERT_EQ(keep[i]->getAccountId(), i);
        showContact(i);
        keep[i]->Register();
    }
    settle();
    // The table is full again at this point. Ids 0 and 1 are owned, so id 2 is deleted and at once
    // reused for this line.
    THolder<PjsipLine> line = makeLine();
    EXPECT_EQ(line->getAccountId(), 2);
    EXPECT_TRUE(factory.logger->contains("Too many accounts, trying to delete one inactive"));

    // With every account owned by a registered line, no account is made.
    for (int i = 3; i < qp::stack::kMaxAccounts; ++i) {
        stack.removeAccount(i);
    }
    std::vector<THolder<PjsipLine>> more;
    // This line holds account 2 and has not registered yet. It has to, as the next part needs an
    // owner for every account.
    line->Register();
    for (int i = 3; i < qp::stack::kMaxAccounts; ++i) {
        more.push_back(makeLine());
        showContact(i);
        more.back()->Register();
    }
    settle();
    // Account 2 had no Contact shown until now. Without one its line could not be found, and the
    // account would look free to delete.
    for (int i = 0; i < qp::stack::kMaxAccounts; ++i) {
        showContact(i);
    }
    THolder<PjsipLine> none = makeLine();
    EXPECT_FALSE(none->PjsuaAccountExists());
    EXPECT_TRUE(factory.logger->contains("Error: no room for new account"));
}

// Follows a line that reaches its PBX through a tunnel: the account is bound to the tunnel's
// transport, and each REGISTER waits until the bridge reports itself connected.
TEST_F(PjsipLineTest, TunnelledLineWaitsForItsBridge) {
    const int relay = stack.addRelayTransport(45678);
    THolder<FakeTunnel> tunnel(new FakeTunnel(relay));
    TunnelTransportConfig seen;
    PjsipLine::setTunnelTransportFactory([&](const TunnelTransportConfig& c) {
        seen = c;
        // Wraps the same object in a second holder, so the test can read the counters on `tunnel`
        // while the line uses it.
        return THolder<ILineTunnelTransport>(tunnel.get());
    });
    LineCfg cfg = config();
    cfg.displayName = "Ann";
    cfg.tunnelServer = "tunnel.example";
    cfg.tunnelPort = 443;
    cfg.tunnelPassword = "tpw";
    THolder<PjsipLine> line = makeLine(cfg);
    const int id = line->getAccountId();
    ASSERT_NE(id, qp::stack::kInvalidId);
    auto acc = *stack.accountConfig(id);
    EXPECT_EQ(acc.transport, relay);
    // The forced Contact takes the place of rewriting: the address the stack would learn is not to
    // override the one given here.
    EXPECT_FALSE(acc.contactRewrite);
    EXPECT_EQ(acc.forcedContact.rfind("\"Ann\" <sip:201@127.0.0.1:5060;rinstance=0-", 0), 0u)
        << acc.forcedContact;
    // The configuration sets no SIP transport. Using a tunnel is enough to make it TCP.
    EXPECT_EQ(acc.registrarUri, "sip:pbx.example;transport=tcp");
    EXPECT_EQ(seen.serverHost, "tunnel.example");
    EXPECT_EQ(seen.connectionName, "PJSIPVCE");
    // The tunnel is told the same instance value that the Contact carries as its rinstance; substr
    // cuts off the parameter's name.
    EXPECT_EQ(seen.instance, acc.contactParams.substr(std::string(";rinstance=").size()));

    showContact(id);
    ops();
    line->Register();
    settle();
    // Register wakes the tunnel instead of sending. The REGISTER follows from the status callback.
    EXPECT_EQ(tunnel->resumed, 1);
    EXPECT_TRUE(ops().empty()) << "nothing is sent before the bridge connects";
    line->OnTunnelBridgeStatus(1, PjsipLine::kTunnelConnected);
    settle();
    EXPECT_EQ(ops(), (std::vector<std::string>{"setRegistration " + std::to_string(id) + " 1"}));
    answer(id, 200, 3600);
    events->take();

    // Losing the bridge counts as losing the registration: the listener hears 503, and the stack
    // only resets its state, since an un-REGISTER would have no way out. The line still wants to
    // be registered, so the next connect sends a REGISTER with no new call to Register.
    line->OnTunnelBridgeStatus(1, PjsipLine::kTunnelDisconnected);
    settle();
    EXPECT_EQ(events->take(), (std::vector<std::string>{"unregistered 503"}));
    EXPECT_EQ(ops(), (std::vector<std::string>{"resetRegistration " + std::to_string(id)}));
    line->OnTunnelBridgeStatus(1, PjsipLine::kTunnelConnected);
    settle();
    EXPECT_EQ(ops(), (std::vector<std::string>{"setRegistration " + std::to_string(id) + " 1"}))
        << "registers again when the bridge is back";

    line->Unregister(0, true);
    settle();
    // Exactly one Detach, so the line releases its transport once and does not leave it running.
    EXPECT_EQ(tunnel->detached, 1);
}

// No tunnel factory is installed, so no transport can be made. The line then gets no account,
// rather than one that would go to the PBX directly around the tunnel.
TEST_F(PjsipLineTest, TunnelTransportThatCannotBeMadeLeavesNoAccount) {
    LineCfg cfg = config();
    cfg.tunnelServer = "tunnel.example";
    cfg.tunnelPort = 443;
    THolder<PjsipLine> line = makeLine(cfg);
    EXPECT_FALSE(line->PjsuaAccountExists());
    EXPECT_TRUE(factory.logger->contains("Failed to create tunnel transport"));
}

// From "2/8 (0/0)" the listener gets the 2 and the 8; the pair in brackets is not passed on. The
// event has arrived when postAndWait returns, so settle() is not needed.
TEST_F(PjsipLineTest, MwiCountsReachTheLineListener) {
    int id = -1;
    THolder<PjsipLine> line = registeringLine(&id);
    qp::stack::SipMessage notify;
    notify.body =
        "Messages-Waiting: yes\r\nMessage-Account: sip:*97@pbx.example/x\r\nVoice-Message: 2/8 (0/0)\r\n";
    Worker::instance().postAndWait([&] { stack.fireMwiInfo(id, notify); });
    EXPECT_EQ(events->take(), (std::vector<std::string>{"mwi 2/8"}));
}

// A call object that keeps what the callbacks hand it.
class RecordingCall : public IStackCall {
public:
    explicit RecordingCall(std::string callId) : m_callId(std::move(callId)) {}
    bool MTRefIsValid() override { return true; }
    // The SIP Call-ID ties this object to one call. The stack's numeric call id can't do that,
    // because it is handed out again later.
    std::string sipCallId() const override { return m_callId; }
    THolder<ICall> asCall() override { return {}; }
    void onCallState(const qp::stack::call::CallInfo& info, const qp::stack::call::CallEvent&) override {
        seen.push_back("state " + info.stateText);
    }
    void onCallMediaState(const qp::stack::call::CallInfo&) override { seen.push_back("media"); }
    void onCallTsxState(const qp::stack::call::TsxEvent& e) override { seen.push_back("tsx " + e.method); }
    void onTransferStatus(int code, const std::string&, bool final) override {
        seen.push_back("transfer " + std::to_string(code) + (final ? " final" : ""));
    }
    void onReplaced(qp::stack::call::CallId n) override {
        seen.push_back("replaced by " + std::to_string(n));
    }
    void onPager(const qp::stack::PagerInfo& p) override { seen.push_back("pager " + p.mimeType); }
    std::vector<std::string> seen;

private:
    std::string m_callId;
};

// Adds incoming calls to the line fixture. The call control fires the same callbacks object that
// the fake stack uses.
class CallbacksTest : public PjsipLineTest {
protected:
    // The incoming-call factory a test installs captures that test's locals by reference, so it
    // has to be gone before more work runs. Calls go before the lines, which the base class
    // clears.
    void TearDown() override {
        ObjectsStorage::instance().calls.Clear();
        ObjectsStorage::instance().setIncomingCallFactory(nullptr);
        PjsipLineTest::TearDown();
    }
    // Caller and callee are fixed; only the Call-ID varies, as it is what tells one call from the
    // next.
    qp::stack::SipMessage invite(const std::string& callId) {
        qp::stack::SipMessage m;
        m.method = "INVITE";
        m.callId = callId;
        m.fromUri = "sip:100@pbx.example";
        m.toUri = "sip:201@pbx.example";
        return m;
    }
    // Runs f on the worker, where the stack's callbacks belong, and returns when it is done, so f
    // may capture locals by reference and its results can be read straight after.
    template <class F>
    void onWorker(F f) {
        Worker::instance().postAndWait([&] { f(); });
    }
};

// Takes an incoming call through three stages: no line, a line without a call factory, and a line
// with one, where the call object then gets the events.
TEST_F(CallbacksTest, IncomingCallsAndTheirEvents) {
    // No line for the account: 404 and no call object.
    onWorker([&] { calls.fireIncoming(7, invite("c-1")); });
    EXPECT_EQ(calls.operations().back(), "answer 0 404");
    EXPECT_EQ(ObjectsStorage::instance().calls.size(), 0u);

    int id = -1;
    THolder<PjsipLine> line = registeringLine(&id);
    // A line but nothing that makes calls yet: 180, then refused.
    calls.clearOperations();
    onWorker([&] { calls.fireIncoming(id, invite("c-2")); });
    // Ringing is answered before a call object is asked for, so the caller sees 180 first and 480
    // only once no object came back.
    EXPECT_EQ(calls.operations(), (std::vector<std::string>{"answer 1 180", "hangup 1 480"}));

    THolder<RecordingCall> made;
    ObjectsStorage::instance().setIncomingCallFactory(
        [&](THolder<PjsipLine> l, qp::stack::call::CallId, const qp::stack::SipMessage& inv) {
            EXPECT_EQ(l.get(), line.get());
            made = new RecordingCall(inv.callId);
            return THolder<IStackCall>(made.get());
        });
    qp::stack::call::CallId cid = -1;
    onWorker([&] { cid = calls.fireIncoming(id, invite("c-3")); });
    ASSERT_TRUE(made.isUsable());
    onWorker([&] {
        calls.fireState(cid, qp::stack::call::InviteState::Confirmed);
        calls.fireMedia(cid, qp::stack::call::CallMediaStatus::Active);
        calls.fireTransferStatus(cid, 200, "OK", true);
        // The refusal is given by return value, and the call object is not told: the list below
        // has no entry for it.
        EXPECT_EQ(calls.fireTransferRequest(cid, "sip:300@pbx.example", invite("c-3")), 603)
            << "REFER refused";
        calls.fireState(cid, qp::stack::call::InviteState::Disconnected, 200);
    });
    EXPECT_EQ(made->seen, (std::vector<std::string>{"state CONFIRMED", "media", "transfer 200 final",
                                                    "state DISCONNCTD"}));
    // The object gets its DISCONNCTD state first and leaves the registry after that. `made` still
    // holds it, which is why its log can be read here.
    EXPECT_EQ(ObjectsStorage::instance().calls.size(), 0u) << "removed when disconnected";
}

// Puts an object under id 0 and then lets the stack give id 0 to a call with another Call-ID.
// Account 9 has no line, so no new object replaces the old one, and only the Call-ID comparison
// can keep the media event away from it.
TEST_F(CallbacksTest, ReusedCallIdNeverReachesTheOldCall) {
    THolder<RecordingCall> old(new RecordingCall("old-call-id"));
    ObjectsStorage::instance().calls.put(0, THolder<IStackCall>(old.get()));
    onWorker([&] {
        calls.fireIncoming(9, invite("new-call-id"));
        calls.fireMedia(0, qp::stack::call::CallMediaStatus::Active);
    });
    EXPECT_TRUE(old->seen.empty());
    EXPECT_FALSE(ObjectsStorage::instance().GetCall(0).isUsable());
}

TEST_F(CallbacksTest, SdpCarriesTheAccountsAddressUnlessTheLineUsesStun) {
    for (const bool stun : {false, true}) {
        SCOPED_TRACE(stun);
        LineCfg cfg = config();
        cfg.stunServer = stun ? "stun.example" : "";
        THolder<PjsipLine> line = makeLine(cfg);
        const int id = line->getAccountId();
        showContact(id);
        AccountInfo info = *stack.accountInfo(id);
        info.localAddr = {"198.51.100.7", 5060};
        stack.setAccountInfo(id, info);
        line->Register();
        settle();
        qp::stack::call::CallId cid = -1;
        onWorker([&] { cid = calls.fireIncoming(id, invite(stun ? "s-1" : "s-0")); });
        // Gives the call a local Contact with the line's rinstance, as a dialog on this account
        // would have. No call factory is set, so there is no call object to lead the callbacks to
        // the line.
        calls.editInfo(cid, [&](qp::stack::call::CallInfo& i) {
            i.dialogLocalContact = "sip:201@127.0.0.1:5060" + stack.accountConfig(id)->contactParams;
        });
        qp::stack::call::SdpSession sdp;
        sdp.originAddr = "10.0.0.1";
        qp::stack::call::SdpMedia audio;
        audio.connAddr = "10.0.0.1";
        // The session's origin and the audio line's connection address are rewritten by two
        // separate callbacks, so both have to be called.
        onWorker([&] {
            callbacks.onCallSdpCreated(cid, sdp, nullptr);
            callbacks.onCallAudioMediaCreated(cid, audio);
        });
        EXPECT_EQ(sdp.originAddr, stun ? "10.0.0.1" : "198.51.100.7");
        EXPECT_EQ(audio.connAddr, stun ? "10.0.0.1" : "198.51.100.7");
        onWorker([&] { calls.fireState(cid, qp::stack::call::InviteState::Disconnected, 487); });
    }
}

// The audio line the stack offers is rebuilt from the line's own codec list, in that list's order,
// using the codecs registered at the media endpoint.
TEST_F(CallbacksTest, AudioLineFollowsTheLinesCodecList) {
    qp::stack::media::MediaEndpoint ep;
    ASSERT_EQ(pjmedia_codec_register_audio_codecs(&ep.codecManager(), nullptr), qp::stack::media::kOk);
    EngineStack::install(&stack, &calls, &ep);
    LineCfg cfg = config();
    cfg.audioCodecs = {"PCMA/8000/1", "G729/8000/1"};
    int id = -1;
    THolder<PjsipLine> line = registeringLine(&id, cfg);
    qp::stack::call::CallId cid = -1;
    onWorker([&] { cid = calls.fireIncoming(id, invite("c-9")); });
    calls.editInfo(cid, [&](qp::stack::call::CallInfo& i) {
        i.dialogLocalContact = "sip:201@127.0.0.1:5060" + stack.accountConfig(id)->contactParams;
    });

    qp::stack::call::SdpMedia audio;
    audio.formats = {{0, "PCMU", 8000, 1, "", true}};
    audio.attrs = {{"rtcp", "4001 IN IP4 10.0.0.1"}};
    onWorker([&] { callbacks.onCallAudioMediaCreated(cid, audio); });
    // PCMU is dropped because the list doesn't name it. PCMA becomes 8 and G729 becomes 18, their
    // static RTP payload types, and telephone-event is added though the list doesn't ask for it.
    ASSERT_EQ(audio.formats.size(), 3u);
    EXPECT_EQ(audio.formats[0].pt, 8);
    EXPECT_EQ(audio.formats[1].pt, 18);
    EXPECT_EQ(audio.formats[1].fmtp, "annexb=no");
    EXPECT_EQ(audio.formats[2].pt, 101);
    EXPECT_EQ(audio.formats[2].name, "telephone-event");
    EXPECT_EQ(audio.formats[2].fmtp, "0-15");
    // The address after the port is cut off, so the attribute can't contradict a connection
    // address that is rewritten.
    EXPECT_EQ(audio.attr("rtcp")->value, "4001");
    ASSERT_EQ(audio.bandwidths.size(), 2u) << "AS and TIAS from the largest bit rate";

    // 33 entries: the line is left as the stack built it.
    cfg.audioCodecs.assign(33, "PCMU/8000/1");
    THolder<PjsipLine> line2 = makeLine(cfg);
    showContact(line2->getAccountId());
    line2->Register();
    settle();
    qp::stack::call::CallId cid2 = -1;
    onWorker([&] { cid2 = calls.fireIncoming(line2->getAccountId(), invite("c-10")); });
    calls.editInfo(cid2, [&](qp::stack::call::CallInfo& i) {
        i.dialogLocalContact =
            "sip:201@127.0.0.1:5060" + stack.accountConfig(line2->getAccountId())->contactParams;
    });
    qp::stack::call::SdpMedia untouched;
    untouched.formats = {{0, "PCMU", 8000, 1, "", true}};
    onWorker([&] { callbacks.onCallAudioMediaCreated(cid2, untouched); });
    // Not even telephone-event is added: an overlong list turns the whole rewrite off, not just
    // its surplus entries.
    EXPECT_EQ(untouched.formats.size(), 1u);
    // The endpoint is a local and dies at the end of this body, before TearDown runs, so the
    // engine must let go of it here.
    EngineStack::install(&stack, &calls, nullptr);
    pjmedia_codec_g729_deinit();
}

}  // namespace
