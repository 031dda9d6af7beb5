// The engine driven by a line set against SIPp as the PBX's registrar on 127.0.0.1: start-up,
// registration with PBX identification, push-token re-registration, un-REGISTER at shutdown.
#include <gtest/gtest.h>

#include "engine/ICall.h"
#include "engine/IPjsipCall.h"
#include "engine/StatisticsPack.h"
#include "engine/tests/EngineSippFixture.h"
#include "testing/TestTiming.h"
#include "testing/faketunnel/FakeTunnelServer.h"

using MTObjects::THolder;
using namespace qp::stack::test;
using namespace std::chrono_literals;
using namespace enginetest;

namespace {

// SIPp as the PBX behind a tunnel server, for user 201.
SippOptions tunnelPbx() {
    // Four is the number of SIPp calls the scenario may play. The user agent's major version 14 is
    // one that PbxGlobals accepts, since it takes majors above 13.
    return pbxScenario("engine_tunnel_pbx.xml", 4, "QorPBX 14.2");
}

// A fake tunnel server's options with `pbx` on loopback as its SIP peer.
faketunnel::Options tunnelTo(const SippPeer& pbx) {
    // A sockaddr_in holds its address and port in network byte order, hence htonl and htons. The
    // PBX must already be started, because its port is read here.
    faketunnel::Options o;
    o.sipPeer.sin_family = AF_INET;
    o.sipPeer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    o.sipPeer.sin_port = htons(pbx.port());
    return o;
}

// `line` sent through the tunnel server on 127.0.0.1:`port`.
LineCfg throughTunnel(LineCfg line, uint16_t port, const std::string& password) {
    // The line is a copy, so the caller's configuration stays as it was. The registrar fields are
    // left alone: they still name the PBX, and only the way to it changes.
    line.tunnelServer = "127.0.0.1";
    line.tunnelPort = port;
    line.tunnelPassword = password;
    return line;
}

// SIPp as the PBX behind a fake tunnel server, and a set whose line registers through the server.
struct TunnelledSet {
    // `pbxOptions`: how SIPp plays the PBX; `autoContext`: the server compresses a call's stream after its
    // first packet.
    void start(const SippOptions& pbxOptions, bool autoContext = false) {
        // The order matters: the server's options need the PBX's port, and the line's
        // configuration needs the server's port. Each step is asserted, so a failed start ends
        // here with its own message instead of showing up later as a registration that never
        // comes.
        ASSERT_TRUE(startPbx(pbx, pbxOptions)) << pbx.errors();
        options = tunnelTo(pbx);
        options.autoContext = autoContext;
        server = std::make_unique<faketunnel::FakeTunnelServer>(options);
        ASSERT_TRUE(server->start());
        // A fatal assertion inside registerSet only returns from registerSet. The wrapper turns
        // that into a return from this method too, and callers of start wrap it in the same way.
        ASSERT_NO_FATAL_FAILURE(
            registerSet(listener, set, {throughTunnel(lineFor(pbx), server->port(), options.password)}, pbx));
    }
    // An SIP request as the PBX sends it through the tunnel: a NOTIFY MakeCall asking for a call to 300.
    static std::string makeCallNotify(const std::string& callId, const std::string& branch) {
        // Content-Length is computed from the body, here 13 + 8 = 21 bytes with both line ends, so
        // changing the body keeps the message well formed.
        const std::string body = "method=call\r\nto=300\r\n";
        return "NOTIFY sip:201@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5999;branch=" + branch +
               "\r\nFrom: <sip:pbx@127.0.0.1>;tag=p1\r\nTo: <sip:201@127.0.0.1>\r\nCall-ID: " + callId +
               "\r\nCSeq: 1 NOTIFY\r\nMax-Forwards: 70\r\nEvent: MakeCall\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\n\r\n" + body;
    }
    // A call to 300 at the PBX, through the tunnel; a fatal failure when it is not established.
    void call(THolder<WaitingCallListener> events, THolder<ICall>& out) {
        // The target is a full URI with the PBX's own port, so it doesn't depend on how the set
        // completes a bare number.
        const std::string target = "sip:300@127.0.0.1:" + std::to_string(pbx.port());
        // The call is stored in the caller's holder before the checks, and the listener goes in
        // with the request, so no event of the call can come before it.
        out = set->makeCall(target.c_str(), events, nullptr, false);
        ASSERT_TRUE(out.isUsable());
        ASSERT_TRUE(events->waitFor("established")) << pbx.messages();
    }

    // Members are destroyed in reverse order: the set and listener holders are released first,
    // then the tunnel server stops existing, and the PBX goes last. Keep the PBX above the things
    // that talk to it.
    SippPeer pbx;
    faketunnel::Options options;
    std::unique_ptr<faketunnel::FakeTunnelServer> server;
    THolder<WaitingSetListener> listener{new WaitingSetListener};
    THolder<VCE::ILineSet> set;
};

// Runs the whole life of the engine three times in one process, so state left over from one round
// would show in the next. Each round has its own SIPp, which makes the REGISTER count start from
// zero.
TEST_F(EngineSippTest, StartRegisterStopThreeTimesLeavesNothingAlive) {
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        SippPeer sipp;
        ASSERT_TRUE(startSipp(sipp, kGoodNonce, "QorPBX 14.2.0"));
        ASSERT_TRUE(SIPInitialize());
        EXPECT_GT(GetCodecCount(), 0);
        EXPECT_EQ(GetCodecName(0), "G729/8000/1") << "G.729 first";
        {
            // The inner block drops the set and the listener before the statistics are read below.
            // Held any longer, they would themselves count as alive.
            THolder<WaitingSetListener> listener(new WaitingSetListener);
            THolder<VCE::ILineSet> set = makeSet(listener, {lineFor(sipp)});
            ASSERT_TRUE(set->Register());
            ASSERT_TRUE(listener->waitFor("registered")) << sipp.errors();
            EXPECT_TRUE(set->IsRegistered());
            EXPECT_EQ(set->getServerUA(), "QorPBX 14.2.0");
            EXPECT_EQ(set->getRegisteredLineIndex(), 0);
            EXPECT_NE(listener->contact().find(";rinstance=0-"), std::string::npos) << listener->contact();
            // As the application does: the set lets its lines go, then the engine stops (and waits for the
            // un-REGISTER's answer).
            set->Unregister();
            ASSERT_TRUE(SIPShutdown());
        }
        auto regs = registers(sipp);
        // Three requests are expected: the first REGISTER, which is challenged, the repeat with
        // credentials, and the un-REGISTER. The fatal check also guards the indexing of regs[2]
        // below.
        ASSERT_EQ(regs.size(), 3u) << sipp.messages();
        const std::string& first = regs[0];
        EXPECT_NE(first.find("X-Push: tok-1;inst=\"inst-1\"\r\n"), std::string::npos) << first;
        EXPECT_NE(first.find("X-MakeCall: call;answer;drop;activate;divert\r\n"), std::string::npos) << first;
        // The display name contains quotes, so in the header each must arrive with a backslash
        // before it: Desk "201" is sent as "Desk \"201\"".
        EXPECT_NE(first.find("\"Desk \\\"201\\\"\""), std::string::npos)
            << "display name quote-escaped: " << first;
        EXPECT_NE(first.find(";inst=\"inst-1\";rinstance=0-"), std::string::npos) << first;
        EXPECT_NE(regs[2].find("expires=0"), std::string::npos) << "un-REGISTER at shutdown: " << regs[2];
        EXPECT_NE(regs[2].find("Authorization: Digest"), std::string::npos);

        // Checks the lines of the round just finished for the password and for the digest header,
        // although SIPp did receive that header. A log that prints messages therefore has to leave
        // it out.
        for (const auto& [level, text] : factory.logger->lines()) {
            EXPECT_EQ(text.find("pw-201"), std::string::npos) << "a password in the log: " << text;
            EXPECT_EQ(text.find("Authorization: Digest"), std::string::npos) << text;
        }
        // Without this the next round would scan the old lines again and could blame the wrong
        // round.
        factory.logger->clear();

        const auto stats = CF()->getStatistics();
        EXPECT_EQ(stats.linesAlive, 0);
        EXPECT_EQ(stats.lineListenersAlive, 0);
        EXPECT_EQ(stats.callsAlive, 0);
        // The created count runs on over the rounds while the alive counts must return to zero:
        // after the third round, with round at 2, at least three lines have been created.
        EXPECT_GE(stats.linesCreated, round + 1);
    }
}

// The registrar accepts the REGISTER in each case, yet the set must report 407 and withdraw,
// because what answered is not identified as a supported PBX.
TEST_F(EngineSippTest, RegistrarThatIsNotThePbxIsRefusedWith407) {
    struct Case {
        const char* name;
        std::string nonce;
        std::string ua;
    };
    // Each case spoils one property and keeps the others good. Major 13 fails PbxGlobals, which
    // wants more than 13. The last case has major 20, which that check would accept, so the
    // refusal has to come from the product name.
    const Case cases[] = {
        {"nonce not in the PBX format", "abcdef0123456789", "QorPBX 14.2.0"},
        {"version the application does not support", kGoodNonce, "QorPBX 13.9"},
        {"another product", kGoodNonce, "Acme Registrar 20.1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SippPeer sipp;
        ASSERT_TRUE(startSipp(sipp, c.nonce, c.ua));
        ASSERT_TRUE(SIPInitialize());
        // A new listener for each case, since events are kept for good and an earlier 407 would
        // satisfy the wait at once.
        THolder<WaitingSetListener> listener(new WaitingSetListener);
        THolder<VCE::ILineSet> set = makeSet(listener, {lineFor(sipp)});
        ASSERT_TRUE(set->Register());
        ASSERT_TRUE(listener->waitFor("unregistered 407")) << sipp.messages();
        EXPECT_FALSE(set->IsRegisteringActive()) << "407 stops the set";
        ASSERT_TRUE(SIPShutdown());
        // The accepted REGISTER was withdrawn at once.
        qp::test::pollUntil([&] { return registers(sipp).size() >= 3; }, qp::test::kStepBound, 20ms);
        auto regs = registers(sipp);
        // The poll above only gives the messages time to arrive; this check decides. Three are
        // needed: the challenged REGISTER, the accepted one and the withdrawal, which must be the
        // last.
        ASSERT_GE(regs.size(), 3u) << sipp.messages();
        EXPECT_NE(regs.back().find("expires=0"), std::string::npos) << regs.back();
        // The full list is compared to show that the application never heard "registered", even
        // for a moment, although the server had accepted the line.
        EXPECT_EQ(listener->all(), (std::vector<std::string>{"unregistered 407"}));
    }
}

// A refused password must lead to two events, the 403 and the request for new settings. Both waits
// look through all stored events, so they pass in whichever order the two were raised. The engine
// is stopped by TearDown.
TEST_F(EngineSippTest, WrongPasswordIsReported) {
    SippPeer sipp;
    ASSERT_TRUE(startSipp(sipp, kGoodNonce, "QorPBX 14.2.0"));
    ASSERT_TRUE(SIPInitialize());
    THolder<WaitingSetListener> listener(new WaitingSetListener);
    LineCfg cfg = lineFor(sipp);
    cfg.password = "wrong";
    THolder<VCE::ILineSet> set = makeSet(listener, {cfg});
    ASSERT_TRUE(set->Register());
    ASSERT_TRUE(listener->waitFor("unregistered 403"));
    ASSERT_TRUE(listener->waitFor("needReprovision"));
}

TEST_F(EngineSippTest, NewPushTokenReRegistersWithTheNewHeader) {
    SippPeer sipp;
    ASSERT_TRUE(startSipp(sipp, kGoodNonce, "QorPBX 14.2.0"));
    ASSERT_TRUE(SIPInitialize());
    THolder<WaitingSetListener> listener(new WaitingSetListener);
    LineCfg cfg = lineFor(sipp);
    THolder<VCE::ILineSet> set = makeSet(listener, {cfg});
    ASSERT_TRUE(set->Register());
    ASSERT_TRUE(listener->waitFor("registered"));
    // Also serves as an index: with two REGISTERs so far, regs[2] is the first one sent after the
    // change, and the wait below is for four.
    const size_t before = registers(sipp).size();

    cfg.pushToken = "tok-2";
    // The configuration is built by hand because makeSet would create a second set, and the point
    // is to change one that is already registered. Only the push token differs from the first
    // configuration.
    VCE::LineSetCfg setCfg;
    setCfg.lines = {cfg};
    setCfg.maxAttempts = 0;
    set->setConfiguration(setCfg);
    // A new registration client: challenged again, then accepted, without a second `registered`.
    qp::test::pollUntil([&] { return registers(sipp).size() >= before + 2; }, qp::test::kStepBound, 50ms);
    auto regs = registers(sipp);
    ASSERT_GE(regs.size(), before + 2) << sipp.messages();
    // The first request after the change must already carry the new token, and the old one must be
    // gone from it rather than sent beside it.
    EXPECT_NE(regs[before].find("X-Push: tok-2;inst=\"inst-1\"\r\n"), std::string::npos) << regs[before];
    EXPECT_EQ(regs[before].find("tok-1"), std::string::npos);
    // An event that must not come can't be waited for, so the test gives a stray "registered" or
    // "unregistered" a quiet window to appear before it compares the list.
    std::this_thread::sleep_for(qp::test::kQuietWindow);
    EXPECT_EQ(listener->all(), (std::vector<std::string>{"registered"}));
    EXPECT_TRUE(set->IsRegistered());

    // Shutdown with the set still registered: the engine withdraws the line itself and waits for the answer.
    ASSERT_TRUE(SIPShutdown());
    regs = registers(sipp);
    ASSERT_FALSE(regs.empty());
    EXPECT_NE(regs.back().find("expires=0"), std::string::npos) << regs.back();
    EXPECT_FALSE(factory.logger->contains("un-REGISTER not answered in time"));
    // Called after the engine has stopped, the reverse of the order in the start-and-stop test,
    // where the set lets its lines go first.
    set->Unregister();
}

TEST_F(EngineSippTest, TwoLinesRegisterInParallelAndTheFirstSuccessWins) {
    SippPeer sipp;
    // Eight SIPp calls instead of the usual four, because two lines register at the same registrar
    // and the loser also sends an un-REGISTER.
    ASSERT_TRUE(startSipp(sipp, kGoodNonce, "QorPBX 14.2.0", 8));
    ASSERT_TRUE(SIPInitialize());
    THolder<WaitingSetListener> listener(new WaitingSetListener);
    LineCfg second = lineFor(sipp);
    second.displayName = "Other";  // not merged
    THolder<VCE::ILineSet> set = makeSet(listener, {lineFor(sipp), second});
    ASSERT_TRUE(set->Register());
    ASSERT_TRUE(listener->waitFor("registered"));
    const int32_t winner = set->getRegisteredLineIndex();
    // Which line wins depends on timing, so either index is accepted. What is fixed is that there
    // is one winner and one "registered" event.
    EXPECT_TRUE(winner == 0 || winner == 1);
    // The loser withdraws: its un-REGISTER arrives.
    bool loserWithdrew = false;
    qp::test::pollUntil(
        [&] {
            for (auto& r : registers(sipp)) {
                loserWithdrew = loserWithdrew || r.find("expires=0") != std::string::npos;
            }
            return loserWithdrew;
        },
        qp::test::kStepBound, 50ms);
    EXPECT_TRUE(loserWithdrew) << sipp.messages();
    EXPECT_TRUE(set->IsRegistered());
    EXPECT_EQ(listener->all(), (std::vector<std::string>{"registered"}));
    ASSERT_TRUE(SIPShutdown());
    // The streamed lambda runs only if the expectation fails. It then joins the log into one text,
    // so a passing test doesn't pay for it.
    EXPECT_FALSE(factory.logger->contains("un-REGISTER not answered in time")) << [&] {
        std::string all;
        for (auto& [l, t] : factory.logger->lines())
            all += t + "\n";
        return all;
    }();
}

TEST_F(EngineSippTest, SilentStunServerMakesStartUpRetryWithoutStun) {
    // An open socket that nobody reads from: the STUN requests reach a real port and get no
    // answer, so the engine meets a timeout and not a refused port.
    UdpPeer silent;
    ASSERT_TRUE(silent.open());
    // Must be set before SIPInitialize, which is where the server address is used.
    factory.globals->stun = "127.0.0.1:" + std::to_string(silent.port());
    ASSERT_TRUE(SIPInitialize());
    // The three lines stand for the attempt with STUN, the teardown and the second attempt without
    // it. They are looked up one by one, so their order is not checked.
    EXPECT_TRUE(factory.logger->contains("***************** initing STUN with 127.0.0.1:"));
    EXPECT_TRUE(factory.logger->contains("destroying SIP engine..."));
    EXPECT_TRUE(factory.logger->contains("Trying to init SIP without STUN"));
    // A valid UDP transport shows that the second attempt really produced a working engine and
    // that SIPInitialize did not just return true.
    EXPECT_NE(EngineTransports().udp, qp::stack::kInvalidId);
}

TEST_F(EngineSippTest, NotifyControlSlotSeesOutOfDialogNotifyFirst) {
    // Atomic because the handler may run on an engine thread while the test reads the count.
    std::atomic<int> seen{0};
    // Returning false leaves the request to the engine. Returning true claims it, so the handler
    // has to send the reply itself before it does so.
    SetNotifyControlHandler([&](const std::shared_ptr<qp::stack::IncomingRequest>& in) {
        if (in->message().method != "NOTIFY" || in->message().event != "MakeCall") {
            return false;
        }
        ++seen;
        in->reply(200);
        return true;
    });
    ASSERT_TRUE(SIPInitialize());
    // The port is asked for after start-up, as the transport exists only from then on.
    const uint16_t port = EngineTransports().port;
    UdpPeer peer;
    ASSERT_TRUE(peer.open());
    // The Via names the peer's own port and asks for rport, so the response comes back to the
    // socket that sent the request.
    const std::string notify = "NOTIFY sip:201@127.0.0.1:" + std::to_string(port) +
                               " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(peer.port()) +
                               ";branch=z9hG4bK-n1;rport\r\nFrom: <sip:pbx@127.0.0.1>;tag=a\r\nTo: "
                               "<sip:201@127.0.0.1>\r\nCall-ID: n1\r\nCSeq: 1 NOTIFY\r\nMax-Forwards: 70\r\n"
                               "Event: MakeCall\r\nContent-Length: 0\r\n\r\n";
    ASSERT_TRUE(peer.send(notify, port));
    // rfind with position 0 can only match at the start, so this is a test for a prefix: 0 means
    // the reply is a 200.
    EXPECT_EQ(peer.receive(qp::test::msecs(qp::test::kStepBound)).rfind("SIP/2.0 200", 0), 0u);
    EXPECT_EQ(seen, 1);
    // Empties the slot while the engine keeps running. The handler refers to the local counter, so
    // it must not stay installed after this test.
    SetNotifyControlHandler(nullptr);
    ASSERT_TRUE(peer.send(notify, port));
    EXPECT_NE(peer.receive(qp::test::msecs(qp::test::kStepBound)).rfind("SIP/2.0 200", 0), 0u)
        << "an empty slot claims nothing";
}

TEST_F(EngineSippTest, NotifyControlIsTakenFromTheRegistrarOnlyAndOncePerCallId) {
    SippPeer sipp;
    // The scenario is played once, so SIPp exits by itself when it is done and its exit code can
    // be checked below.
    ASSERT_TRUE(startPbx(sipp, pbxScenario("engine_notify_control.xml", 1, "QorPBX 14.2"))) << sipp.errors();
    THolder<WaitingSetListener> listener(new WaitingSetListener);
    THolder<VCE::ILineSet> set;
    ASSERT_NO_FATAL_FAILURE(registerSet(listener, set, {lineFor(sipp)}, sipp));

    // The same request from anyone but the registrar is refused.
    const uint16_t port = EngineTransports().port;
    UdpPeer stranger;
    ASSERT_TRUE(stranger.open());
    // The number 666 appears in the stranger's request alone, so a MakeCall event with it would
    // show that the wrong request was acted on.
    const std::string body = "method=call\r\nto=666\r\n";
    const std::string notify = "NOTIFY sip:201@127.0.0.1:" + std::to_string(port) +
                               " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(stranger.port()) +
                               ";branch=z9hG4bK-x1;rport\r\nFrom: <sip:pbx@127.0.0.1>;tag=a\r\nTo: "
                               "<sip:201@127.0.0.1>\r\nCall-ID: x1\r\nCSeq: 1 NOTIFY\r\nMax-Forwards: 70\r\n"
                               "Event: MakeCall\r\nContent-Length: " +
                               std::to_string(body.size()) + "\r\n\r\n" + body;
    ASSERT_TRUE(stranger.send(notify, port));
    EXPECT_EQ(stranger.receive(qp::test::msecs(qp::test::kStepBound)).rfind("SIP/2.0 403", 0), 0u);

    ASSERT_TRUE(listener->waitFor("MakeCall")) << sipp.messages();
    // The un-REGISTER goes only once the replay is answered (the scenario takes them in that order).
    auto notifyAnswers = [&] {
        int n = 0;
        for (auto& msg : receivedMessages(sipp.messages())) {
            n += msg.rfind("SIP/2.0 200", 0) == 0 && msg.find("CSeq: 1 NOTIFY") != std::string::npos ? 1 : 0;
        }
        return n;
    };
    qp::test::pollUntil([&] { return notifyAnswers() >= 2; }, qp::test::kStepBound, 25ms);
    set->Unregister();
    // SIPp ends with 0 only when its scenario ran through, which here includes the replay and the
    // un-REGISTER in the order it expects.
    EXPECT_EQ(sipp.wait(), 0) << sipp.messages() << sipp.errors();
    ASSERT_TRUE(SIPShutdown());
    // Two NOTIFYs were answered but only one may become an event, and the stranger's number must
    // not be among them.
    int made = 0;
    for (auto& e : listener->all()) {
        made += e.rfind("MakeCall", 0) == 0 ? 1 : 0;
        EXPECT_NE(e, "MakeCall 666");
    }
    EXPECT_EQ(made, 1) << "the replayed request is answered, not acted on";
}

TEST_F(EngineSippTest, LineRegistersAndIsSteeredThroughTheTunnel) {
    TunnelledSet t;
    ASSERT_NO_FATAL_FAILURE(t.start(pbxScenario("engine_registrar.xml", 4, "QorPBX 14.2")));
    // Both REGISTERs (the challenged one and the answer) went through the tunnel server.
    int throughTunnel = 0;
    for (auto& m : t.server->sipMessages()) {
        throughTunnel += m.rfind("REGISTER ", 0) == 0 ? 1 : 0;
    }
    // The same count at the tunnel server and at the PBX shows that no REGISTER took a direct path
    // around the tunnel.
    EXPECT_EQ(throughTunnel, 2);
    EXPECT_EQ(registers(t.pbx).size(), 2u);

    // The registrar steers the line through the tunnel: accepted as coming from the account's server.
    // A Call-ID of its own: the replay registry lives as long as the process.
    const std::string callId =
        "tn-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    // The server sends this to the phone as if the PBX had sent it. Its Call-ID is what the search
    // below uses to tell the answer from other traffic.
    t.server->sendSip(TunnelledSet::makeCallNotify(callId, "z9hG4bK-tn1"));
    ASSERT_TRUE(t.listener->waitFor("MakeCall 300"));
    bool answered = false;
    qp::test::pollUntil(
        [&] {
            for (auto& m : t.server->sipMessages()) {
                answered = answered || (m.rfind("SIP/2.0 200", 0) == 0 &&
                                        m.find("Call-ID: " + callId) != std::string::npos);
            }
            return answered;
        },
        qp::test::kStepBound, 25ms);
    EXPECT_TRUE(answered) << "the 200 goes back through the tunnel";
    t.set->Unregister();
    ASSERT_TRUE(SIPShutdown());
}

// The PBX steers a tunnelled line end to end: its NOTIFY MakeCall comes through the tunnel, the engine
// answers 100 then 200 (the library keeps 100s off the tunnel, so the server sees the 200 only), and the
// call the phone places on it goes through the tunnel to the PBX, is answered and ends there.
TEST_F(EngineSippTest, NotifyMakeCallThroughTheTunnelPlacesTheCallThroughIt) {
    TunnelledSet t;
    ASSERT_NO_FATAL_FAILURE(t.start(tunnelPbx()));
    faketunnel::FakeTunnelServer& server = *t.server;
    SippPeer& pbx = t.pbx;

    const std::string callId =
        "mc-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    server.sendSip(TunnelledSet::makeCallNotify(callId, "z9hG4bK-mc1"));
    ASSERT_TRUE(t.listener->waitFor("MakeCall 300")) << testing::PrintToString(t.listener->all());
    // Collects the status codes the phone sent for one Call-ID. "SIP/2.0 " is 8 characters long,
    // so substr(8, 3) of "SIP/2.0 200 OK" gives "200".
    auto answersTo = [&](const std::string& id) {
        std::vector<std::string> codes;
        for (auto& m : server.sipMessages()) {
            if (m.rfind("SIP/2.0 ", 0) == 0 && m.find("Call-ID: " + id) != std::string::npos) {
                codes.push_back(m.substr(8, 3));
            }
        }
        return codes;
    };
    ASSERT_TRUE(
        server.waitFor([&] { return !answersTo(callId).empty(); }, qp::test::msecs(qp::test::kStepBound)));
    // Exactly one code: a 100 that had crossed the tunnel would be listed here before the 200.
    EXPECT_EQ(answersTo(callId), std::vector<std::string>{"200"});
    // What the engine handed the tunnel for that request, in order.
    std::vector<std::string> handed;
    // The log also holds responses to other requests. A 200 is taken only straight after a
    // recorded 100, so a logged sequence 200, 100, 200, 200 becomes 100, 200.
    for (auto& [level, text] : factory.logger->lines()) {
        if (text.find("isRequest: 0, code: 100") != std::string::npos) {
            handed.push_back("100");
        } else if (text.find("isRequest: 0, code: 200") != std::string::npos && !handed.empty() &&
                   handed.back() == "100") {
            handed.push_back("200");
        }
    }
    EXPECT_EQ(handed, (std::vector<std::string>{"100", "200"}));

    // The phone acts on it as the program does: a call to the number the PBX named.
    THolder<WaitingCallListener> events(new WaitingCallListener);
    // Here the target is the bare number from the NOTIFY, so the set has to complete it to a SIP
    // address. The INVITE check below looks for the result.
    THolder<ICall> call = t.set->makeCall("300", events, nullptr, false);
    ASSERT_TRUE(call.isUsable());
    ASSERT_TRUE(events->waitFor("established")) << pbx.messages();
    // Returns the first recorded request with this method, or empty text while there is none. The
    // waits below use the empty result as "not yet".
    auto sentThroughTunnel = [&](const std::string& method) {
        for (auto& m : server.sipMessages()) {
            if (m.rfind(method + " ", 0) == 0) {
                return m;
            }
        }
        return std::string();
    };
    const std::string invite = sentThroughTunnel("INVITE");
    EXPECT_NE(invite.find("INVITE sip:300@"), std::string::npos) << invite;
    // Encrypted media would be offered as RTP/SAVP, which doesn't contain this text.
    EXPECT_NE(invite.find("RTP/AVP"), std::string::npos) << invite;
    EXPECT_TRUE(server.waitFor([&] { return !sentThroughTunnel("ACK").empty(); },
                               qp::test::msecs(qp::test::kStepBound)));
    call->drop(0);
    ASSERT_TRUE(events->waitFor("ended")) << pbx.messages();
    // The "ended" event can come before the BYE has left, so the BYE is waited for separately.
    EXPECT_TRUE(server.waitFor([&] { return !sentThroughTunnel("BYE").empty(); },
                               qp::test::msecs(qp::test::kStepBound)));
    // The PBX saw the whole call, all of it from the tunnel server.
    bool byeAtPbx = false;
    // The server's record shows only that the BYE entered the tunnel. Reading SIPp's own messages
    // shows that it was also passed on to the PBX.
    qp::test::pollUntil(
        [&] {
            for (auto& m : receivedMessages(pbx.messages())) {
                byeAtPbx = byeAtPbx || m.rfind("BYE ", 0) == 0;
            }
            return byeAtPbx;
        },
        qp::test::kStepBound, 25ms);
    EXPECT_TRUE(byeAtPbx) << pbx.messages();
    t.set->Unregister();
    ASSERT_TRUE(SIPShutdown());
}

TEST_F(EngineSippTest, TunnelDroppingIsReportedThroughTheLine) {
    TunnelledSet t;
    ASSERT_NO_FATAL_FAILURE(t.start(pbxScenario("engine_registrar.xml", 4, "QorPBX 14.2")));
    // Destroys the server while the line is registered, which is how the connection is lost. The
    // pointer is null from here on, so nothing below may use it.
    t.server.reset();
    EXPECT_TRUE(t.listener->waitFor("unregistered 503"));
    ASSERT_TRUE(SIPShutdown());
}

TEST_F(EngineSippTest, TimeoutIsRetriedAfterTheDelayUntilRegistered) {
    SippPeer sipp;
    ASSERT_TRUE(startPbx(sipp, pbxScenario("engine_registrar_408.xml", 1, "QorPBX 14.2")));
    ASSERT_TRUE(SIPInitialize());
    THolder<WaitingSetListener> listener(new WaitingSetListener);
    // Built without makeSet because the retry delay has to be set: 100 ms lets the second attempt
    // happen well within the time waitFor allows.
    THolder<VCE::ILineSet> set = CF()->createLineSet(listener, nullptr);
    VCE::LineSetCfg cfg;
    cfg.lines = {lineFor(sipp)};
    cfg.maxAttempts = 0;
    cfg.retryDelayMs = 100;
    set->setConfiguration(cfg);
    ASSERT_TRUE(set->Register());
    ASSERT_TRUE(listener->waitFor("registered")) << sipp.messages();
    // The whole history is compared, so a retry that reported the timeout twice or left out the
    // step between failure and success would fail here.
    EXPECT_EQ(listener->all(),
              (std::vector<std::string>{"unregistered 408", "unregistered 0", "registered"}));
    set->Unregister();
    ASSERT_TRUE(SIPShutdown());
    EXPECT_FALSE(factory.logger->contains("un-REGISTER not answered in time")) << sipp.messages();
}

TEST_F(EngineSippTest, CallsThroughTheLineSetReachTheirPeerAndEnd) {
    SippPeer registrar;
    ASSERT_TRUE(startSipp(registrar, kGoodNonce, "QorPBX 14.2.0"));
    THolder<WaitingSetListener> listener(new WaitingSetListener);
    THolder<VCE::ILineSet> set;
    ASSERT_NO_FATAL_FAILURE(registerSet(listener, set, {lineFor(registrar)}, registrar));

    // Answered, then dropped by us: 180, 200, ACK, our BYE.
    SippPeer uas;
    // SIPp has to be listening before the call is made, or the INVITE could reach a closed port.
    // The registrar is a separate SIPp; the target's port leads to this one.
    ASSERT_TRUE(uas.start(sippScenario("call/uas_answer_bye_in.xml")) && uas.waitListening());
    THolder<WaitingCallListener> events(new WaitingCallListener);
    // In angle brackets here and as a bare URI for the busy peer below, so both ways of writing a
    // target are used.
    const std::string target = "<sip:300@127.0.0.1:" + std::to_string(uas.port()) + ">";
    THolder<ICall> call = set->makeCall(target.c_str(), events, "hello", false);
    ASSERT_TRUE(call.isUsable());
    ASSERT_TRUE(events->waitFor("established")) << uas.messages();
    EXPECT_EQ(call->getState(), ICall::Established);
    // The statistics are not part of ICall, so the implementation's interface is needed. The
    // pointer borrows the object and is valid only while `call` holds it.
    auto* sipCall = dynamic_cast<_qor::pjvce::IPjsipCall*>(call.get());
    ASSERT_NE(sipCall, nullptr);
    // Read before the drop, while the audio stream exists.
    EXPECT_EQ(sipCall->GetPjsipStatistics().size(), 1u) << "one audio stream";
    call->drop(0);
    ASSERT_TRUE(events->waitFor("ended")) << uas.messages();
    EXPECT_EQ(uas.wait(), 0) << uas.errors();
    // The peer's 180 leaves no entry, because WaitingCallListener does not record ringing.
    EXPECT_EQ(events->all(), (std::vector<std::string>{"dialing", "established", "ended"}));
    // The first message a called peer receives is the INVITE, and the call was established, so the
    // list is not empty. The text given to makeCall must appear as its subject.
    const std::string invite = receivedMessages(uas.messages()).front();
    EXPECT_NE(invite.find("Subject: hello"), std::string::npos) << invite;

    // Refused: the end state and a failure with the code instead of ended.
    SippPeer busy;
    ASSERT_TRUE(busy.start(sippScenario("call/uas_busy.xml")) && busy.waitListening());
    THolder<WaitingCallListener> refused(new WaitingCallListener);
    const std::string busyTarget = "sip:300@127.0.0.1:" + std::to_string(busy.port());
    THolder<ICall> second = set->makeCall(busyTarget.c_str(), refused, nullptr, false);
    // The text is the request type as a number followed by the SIP status, here 486 Busy Here.
    ASSERT_TRUE(refused->waitFor("failed 0 486")) << busy.messages();
    EXPECT_EQ(second->getState(), ICall::Busy);
    EXPECT_EQ(busy.wait(), 0) << busy.errors();
    ASSERT_TRUE(SIPShutdown());
}

// Holds and retrieves the call from our side. The peer's scenario checks the re-INVITEs, and the
// listener's events show what the application is told.
TEST_F(EngineSippTest, CallIsHeldAndRetrievedByReInvite) {
    SippPeer registrar;
    ASSERT_TRUE(startSipp(registrar, kGoodNonce, "QorPBX 14.2.0"));
    THolder<WaitingSetListener> listener(new WaitingSetListener);
    THolder<VCE::ILineSet> set;
    ASSERT_NO_FATAL_FAILURE(registerSet(listener, set, {lineFor(registrar)}, registrar));

    SippPeer uas;
    ASSERT_TRUE(uas.start(sippScenario("call/uas_hold.xml")) && uas.waitListening());
    THolder<WaitingCallListener> events(new WaitingCallListener);
    const std::string target = "sip:300@127.0.0.1:" + std::to_string(uas.port());
    THolder<ICall> call = set->makeCall(target.c_str(), events, nullptr, false);
    ASSERT_TRUE(events->waitFor("established")) << uas.messages();
    call->hold();
    // The call listener compares whole texts, so the different event "held" would not satisfy this
    // wait, although the call's state is named Held.
    ASSERT_TRUE(events->waitFor("hold")) << uas.messages();
    EXPECT_EQ(call->getState(), ICall::Held);
    call->retrieve();
    // The first "established" is still in the list, so waiting for one would return at once.
    // Asking for two waits for the one that the retrieve causes.
    ASSERT_TRUE(events->waitFor("established", qp::test::kStepBound, 2)) << uas.messages();
    call->drop(0);
    ASSERT_TRUE(events->waitFor("ended")) << uas.messages();
    EXPECT_EQ(uas.wait(), 0) << uas.errors();
    EXPECT_EQ(events->all(),
              (std::vector<std::string>{"dialing", "established", "hold", "established", "ended"}));
    ASSERT_TRUE(SIPShutdown());
}

}  // namespace

TEST_F(EngineSippTest, TunnelledCallCarriesCompressedRtpBothWays) {
    TunnelledSet t;
    // The second argument makes the server switch the call's stream to compressed packets after
    // its first one, which this test depends on.
    ASSERT_NO_FATAL_FAILURE(t.start(tunnelPbx(), true));
    faketunnel::FakeTunnelServer& server = *t.server;
    THolder<WaitingCallListener> events(new WaitingCallListener);
    THolder<ICall> call;
    ASSERT_NO_FATAL_FAILURE(t.call(events, call));

    // The offer names the tunnel's local RTP port, plain RTP only.
    std::string invite;
    // The loop has no early exit, so the last INVITE counts if there was more than one.
    for (auto& m : server.sipMessages()) {
        if (m.rfind("INVITE ", 0) == 0) {
            invite = m;
        }
    }
    const size_t media = invite.find("m=audio ");
    ASSERT_NE(media, std::string::npos) << invite;
    EXPECT_NE(invite.find("RTP/AVP", media), std::string::npos) << invite;
    // "m=audio " is 8 characters long and stoi stops at the first character that is no digit, so
    // "m=audio 4002 RTP/AVP 0" gives 4002.
    const auto localPort = static_cast<uint16_t>(std::stoi(invite.substr(media + 8)));

    // Towards the PBX: the first packet goes addressed, later ones compressed on the server's context.
    bool compressed = false;
    qp::test::pollUntil(
        [&] {
            for (auto& r : server.rtp()) {
                // A kind other than 0 marks a packet that did not come in the addressed form. At
                // least 12 bytes are required because that is the size of the fixed RTP header, so
                // the restored packet must be able to hold one.
                compressed = compressed || (r.kind != 0 && r.packet.size() >= 12);
            }
            return compressed;
        },
        qp::test::kStepBound, 25ms);
    EXPECT_TRUE(compressed) << "RTP from the call reached the server compressed";

    // From the PBX: PCMU packets for the local port reach the call's stream.
    auto* sipCall = dynamic_cast<_qor::pjvce::IPjsipCall*>(call.get());
    ASSERT_NE(sipCall, nullptr);
    uint32_t received = 0;
    // Sends up to 100 packets 20 ms apart and stops as soon as the call has counted one, so a few
    // lost packets or a stream that starts late do not fail the test.
    for (uint16_t seq = 1; seq <= 100 && received == 0; ++seq) {
        // A 12-byte RTP header and 160 samples, which is 20 ms at PCMU's 8000 Hz. The byte 0xFF is
        // silence in this coding.
        std::vector<uint8_t> rtp(12 + 160, 0xFF);
        // RTP version 2 in the top two bits, with no padding, extension or contributing sources.
        rtp[0] = 0x80;
        rtp[1] = 0;  // PCMU
        rtp[2] = uint8_t(seq >> 8);
        rtp[3] = uint8_t(seq);
        // The timestamp counts samples, so it grows by 160 for each packet. For sequence number 2
        // it is 320, written high byte first as 00 00 01 40.
        const uint32_t ts = seq * 160u;
        rtp[4] = uint8_t(ts >> 24);
        rtp[5] = uint8_t(ts >> 16);
        rtp[6] = uint8_t(ts >> 8);
        rtp[7] = uint8_t(ts);
        // The source identifier stays the same in all packets, so the receiver sees one stream and
        // not a new one every 20 ms.
        rtp[8] = 0x12;
        rtp[9] = 0x34;
        rtp[10] = 0x56;
        rtp[11] = 0x78;
        server.sendRtp(localPort, rtp, true);
        std::this_thread::sleep_for(20ms);
        auto stats = sipCall->GetPjsipStatistics();
        // There may be no stream to report on, and front() of an empty list is undefined.
        received = stats.empty() ? 0 : stats.front().stat.rx.packets;
    }
    EXPECT_GT(received, 0u) << "RTP through the tunnel reached the call";

    call->drop(0);
    ASSERT_TRUE(events->waitFor("ended")) << t.pbx.messages();
    t.set->Unregister();
    ASSERT_TRUE(SIPShutdown());
}

// The tunnel server goes away in the middle of a call: the line reports it (unregistered 503), the
// bridge reconnects on its own timer once the server takes clients again, the line registers anew, and
// the call's BYE then leaves through the new connection.
TEST_F(EngineSippTest, TunnelDropMidCallIsReportedAndTheLineRegistersAgainWhenItReturns) {
    TunnelledSet t;
    ASSERT_NO_FATAL_FAILURE(t.start(tunnelPbx()));
    faketunnel::FakeTunnelServer& server = *t.server;
    SippPeer& pbx = t.pbx;
    THolder<WaitingSetListener>& listener = t.listener;
    THolder<WaitingCallListener> events(new WaitingCallListener);
    THolder<ICall> call;
    ASSERT_NO_FATAL_FAILURE(t.call(events, call));

    // Refusing comes before closing. The other way round, the bridge could get a new connection
    // before the test has seen the line go down.
    server.setRejectClients(true);
    server.closeClient();
    ASSERT_TRUE(listener->waitFor("unregistered 503")) << testing::PrintToString(listener->all());
    // Taken while clients are still refused, as the base for the check that a further connection
    // was accepted after the return.
    const int acceptedWhileDown = server.accepted();
    server.setRejectClients(false);

    // The bridge's reconnect delay is 5 s; a few attempts may be refused before the server takes one.
    auto registrations = [&] {
        // Only texts that begin with "registered" count, so "unregistered 503" is not mistaken for
        // one. The first registration is included, which is why the wait is for two.
        int n = 0;
        for (auto& e : listener->all()) {
            n += e.rfind("registered", 0) == 0;
        }
        return n;
    };
    // Uses the longer session bound, since the reconnect delay alone takes seconds and may have to
    // pass more than once.
    qp::test::pollUntil([&] { return registrations() >= 2; }, qp::test::kSessionBound, 100ms);
    ASSERT_EQ(registrations(), 2) << testing::PrintToString(listener->all()) << pbx.messages();
    EXPECT_GT(server.accepted(), acceptedWhileDown);
    // One login from the start and one from the reconnect; refused attempts must not have got as
    // far as logging in.
    EXPECT_EQ(server.logins().size(), 2u);

    // The call object has outlived the connection it was set up on, and it is dropped only after
    // the line is registered again.
    call->drop(0);
    ASSERT_TRUE(events->waitFor("ended")) << pbx.messages();
    // The call ends locally at once; its BYE follows through the new connection.
    EXPECT_TRUE(server.waitFor(
        [&] {
            for (auto& m : server.sipMessages()) {
                if (m.rfind("BYE ", 0) == 0) {
                    return true;
                }
            }
            return false;
        },
        qp::test::msecs(qp::test::kStepBound)));
    t.set->Unregister();
    ASSERT_TRUE(SIPShutdown());
}
