// The line configuration and the line wrapper: configurations handed to the engine, request URIs,
// registration and the re-registration decision.
#include <gtest/gtest.h>

#include "app/lines/VCEAccountCfg.h"
#include "app/lines/VCECall.h"
#include "app/lines/VCELine.h"
#include "app/lines/VCENames.h"
#include "app/lines/tests/LinesFakes.h"
#include "testing/FakeMainLoop.h"

using namespace linestest;

namespace {

// Sets only the fields the tests compare or vary, so the rest keep what a fresh VCEAccountCfg
// holds. The domain includes its port, which is why the expected voicemail URIs contain ":5060".
VCEAccountCfg makeCfg(int transport, bool inOffice, int connMode) {
    VCEAccountCfg c;
    c.m_displayName = QStringLiteral("Ann");
    c.m_user = QStringLiteral("101");
    c.m_authId = QStringLiteral("a101");
    c.m_password = QStringLiteral("pw");
    c.m_sipDomain = QStringLiteral("pbx.example:5060");
    c.m_sipTransport = transport;
    c.m_bInOffice = inOffice;
    c.m_connMode = connMode;
    c.m_audioCodecs = {QStringLiteral("PCMA/8000/1"), QStringLiteral("G722/16000/1")};
    return c;
}

// The line starts with stale codecs in both lists, which shows that fillLine replaces the lists
// and does not append. "oldv" has to go even though the configuration names no video codec.
TEST(VCEAccountCfg, FillLineCopiesFieldsAndCodecs) {
    VCEAccountCfg c = makeCfg(kSipTransportTls, false, 2);
    c.m_tunnelServer = QStringLiteral("tun.example");
    c.m_tunnelPassword = QStringLiteral("tp");
    c.m_keepAlive = 15;
    c.m_bNAT = false;
    LineCfg line;
    line.audioCodecs = {"old"};
    line.videoCodecs = {"oldv"};
    c.fillLine(line);
    EXPECT_EQ(line.displayName, "Ann");
    EXPECT_EQ(line.user, "101");
    EXPECT_EQ(line.authId, "a101");
    EXPECT_EQ(line.password, "pw");
    EXPECT_EQ(line.sipDomain, "pbx.example:5060");
    EXPECT_EQ(line.sipTransport, kSipTransportTls);
    EXPECT_FALSE(line.inOffice);
    EXPECT_FALSE(line.natEnabled);
    EXPECT_EQ(line.keepAliveInterval, 15);
    // Neither makeCfg nor this test sets the 120, so this pins a default. The same goes for the
    // tunnel port 5090 and for the header, reserved, DTMF and RTP values below.
    EXPECT_EQ(line.registrationTime, 120);
    EXPECT_EQ(line.tunnelServer, "tun.example");
    EXPECT_EQ(line.tunnelPort, 5090);
    EXPECT_EQ(line.tunnelPassword, "tp");
    EXPECT_TRUE(line.makeCallHeader);
    EXPECT_FALSE(line.reservedFlag1);
    EXPECT_EQ(line.reserved2, 1);
    EXPECT_EQ(line.dtmfType, kDtmfTypeRfc2833);
    EXPECT_EQ(line.rtpMode, kRtpModeNormal);
    EXPECT_EQ(line.audioCodecs, (std::vector<std::string>{"PCMA/8000/1", "G722/16000/1"}));
    EXPECT_TRUE(line.videoCodecs.empty());
}

// Assignment copies the account fields but leaves the target its own codecs: b takes user 101 and
// TCP from a, yet keeps GSM and not PCMA and G722. Code that wants the codecs too has to copy them
// itself.
TEST(VCEAccountCfg, AssignmentLeavesCodecListsAlone) {
    VCEAccountCfg a = makeCfg(kSipTransportTcp, true, 1);
    VCEAccountCfg b;
    b.m_audioCodecs = {QStringLiteral("GSM/8000/1")};
    b = a;
    EXPECT_EQ(b.m_user, QStringLiteral("101"));
    EXPECT_EQ(b.m_sipTransport, kSipTransportTcp);
    EXPECT_EQ(b.m_audioCodecs, QStringList{QStringLiteral("GSM/8000/1")});
}

// Plays the account that line.configure() turns to. It answers by calling setConfiguration on the
// same line, so a test sets inOffice and transport first and then calls configure.
class FakeAccount : public IVCELineAccount {
public:
    bool isInOffice() const override { return inOffice; }
    bool configureVCELine(VCELine& line, bool) override {
        // The first configuration matches the present network and the second is its opposite. With
        // inOffice false, cur is outside with mode 2 and oth is in the office with mode 1. Both
        // are locals, so the pointers passed on are good only until this method returns.
        VCEAccountCfg cur = makeCfg(transport, inOffice, inOffice ? 1 : 2);
        VCEAccountCfg oth = makeCfg(transport, !inOffice, inOffice ? 2 : 1);
        line.setConfiguration(&cur, &oth);
        return true;
    }
    bool inOffice = true;
    int transport = kSipTransportUdp;
};

// The critical flag latches: setSIPCritical raises it and no method here lowers it. A test that
// needs it down relies on the new fixture that each test gets.
class FakeBridge : public IVCELineBridge {
public:
    bool isCriticalStop() const override { return critical; }
    void setSIPCritical() override { critical = true; }
    void updateDNSServers() override { ++dnsUpdates; }
    bool critical = false;
    int dnsUpdates = 0;
};

// The line holds raw pointers to the listener, the account and the bridge, so it is declared last
// and destroyed first. The fixture keeps its own holder on the line set so that a test can change
// the engine side behind the line's back.
struct LineFixture : ::testing::Test {
    LineFixture() : lineSet(new FakeLineSet), line(lineSet, &listener) {
        line.setAccount(&account);
        line.setBridge(&bridge);
    }
    FakeMainLoop loop;
    RecordingLineListener listener;
    FakeAccount account;
    FakeBridge bridge;
    MTObjects::THolder<FakeLineSet> lineSet;
    VCELine line;
};

TEST_F(LineFixture, ConfigurationsReachTheLineSetCurrentFirstWithUnlimitedAttempts) {
    account.inOffice = false;
    ASSERT_TRUE(line.configure(false));
    ASSERT_EQ(lineSet->cfg.lines.size(), 2u);
    EXPECT_FALSE(lineSet->cfg.lines[0].inOffice);
    EXPECT_TRUE(lineSet->cfg.lines[1].inOffice);
    EXPECT_EQ(lineSet->cfg.maxAttempts, 0);
    EXPECT_EQ(lineSet->cfg.retryDelayMs, 10000);
    EXPECT_TRUE(lineSet->cfg.pairFlag);
    // No index is registered yet, so the type is 0 and belongs to neither configuration. Index 0
    // then gives mode 2 of the outside configuration, and index 1 the one in the office.
    EXPECT_EQ(line.getConfigurationConnType(), 0);
    EXPECT_FALSE(line.isRegisteredInOffice());
    line.setRegisteredIndex(0);
    EXPECT_EQ(line.getConfigurationConnType(), 2);
    EXPECT_FALSE(line.isRegisteredInOffice());
    line.setRegisteredIndex(1);
    EXPECT_TRUE(line.isRegisteredInOffice());
}

TEST_F(LineFixture, OnlyOtherConfigurationTakesIndexZero) {
    VCEAccountCfg other = makeCfg(kSipTransportUdp, false, 2);
    // Starts from a registered index so that the fall to -1 shows: setting a configuration forgets
    // the earlier registration. With no current configuration the other one moves up to slot 0,
    // where its mode 2 is found.
    line.setRegisteredIndex(1);
    line.setConfiguration(nullptr, &other);
    EXPECT_EQ(line.registeredIndex(), -1);
    ASSERT_EQ(lineSet->cfg.lines.size(), 1u);
    line.setRegisteredIndex(0);
    EXPECT_EQ(line.getConfigurationConnType(), 2);
}

// A destination can be resolved before registration, but the voicemail URI cannot. getRegForDest
// stores the configuration it picks, so resetConnTypes has to clear that choice before the empty
// answer is checked again.
TEST_F(LineFixture, VoicemailUriNeedsARegistration) {
    // The transport shapes the URI: UDP adds no parameter, TCP adds transport=tcp, and TLS adds
    // transport=tls and also turns the scheme into sips.
    struct Case {
        int transport;
        const char* uri;
    } cases[] = {{kSipTransportUdp, "<sip:101@pbx.example:5060;user=vmail>"},
                 {kSipTransportTcp, "<sip:101@pbx.example:5060;transport=tcp;user=vmail>"},
                 {kSipTransportTls, "<sips:101@pbx.example:5060;transport=tls;user=vmail>"}};
    for (const Case& c : cases) {
        account.transport = c.transport;
        line.configure(false);
        EXPECT_EQ(line.getRegForVMail(), QString());
        EXPECT_FALSE(line.getRegForDest(QStringLiteral("200")).isEmpty());  // chooses a configuration
        line.resetConnTypes();
        EXPECT_EQ(line.getRegForVMail(), QString());
        line.setRegisteredIndex(0);
        EXPECT_EQ(line.getRegForVMail(), QString::fromLatin1(c.uri));
    }
}

// Without a domain the scheme and the punctuation are dropped, so "1 (234) 567-89" gives
// "123456789", and "---" leaves nothing. A bare user@domain is put in angle brackets with its
// transport, while an address that already has a scheme or brackets passes unchanged. An empty
// result means the destination was refused.
TEST(RequestUri, Table) {
    struct Case {
        const char* destination;
        int transport;
        const char* uri;
    } cases[] = {
        {"sip:101", kSipTransportTcp, "101"},
        {"sips:101", kSipTransportTcp, "101"},
        {"1 (234) 567-89", kSipTransportTcp, "123456789"},
        {"+49*12#", kSipTransportUdp, "+49*12"},
        {"---", kSipTransportUdp, ""},
        {"bob@pbx.example", kSipTransportTcp, "<sip:bob@pbx.example;transport=tcp>"},
        {"bob@pbx.example", kSipTransportUdp, "<sip:bob@pbx.example>"},
        {"bob@pbx.example", kSipTransportTls, "<sips:bob@pbx.example;transport=tls>"},
        {"sip:bob@pbx.example", kSipTransportTcp, "sip:bob@pbx.example"},
        {"sip:bob@pbx.example;user=phone", kSipTransportTcp, "sip:bob@pbx.example;user=phone"},
        {"<sip:bob@pbx.example>", kSipTransportTcp, "<sip:bob@pbx.example>"},
        {"\"Bob B\" <sip:bob@pbx.example>", kSipTransportTcp, "\"Bob B\" <sip:bob@pbx.example>"},
        // Anything that would add headers, parameters or lines to the request is refused.
        {"bob@pbx.example>;x=1", kSipTransportTcp, ""},
        {"bob@pbx.example;transport=udp", kSipTransportTcp, ""},
        {"bob@pbx.example\r\nVia: evil", kSipTransportTcp, ""},
        {"sip:bob@pbx.example?Subject=hi", kSipTransportTcp, ""},
        {"sip:bob@pbx.example\r\nX: 1", kSipTransportTcp, ""},
        {"<sip:bob@pbx.example>;tag=1", kSipTransportTcp, ""},
        {"\"Bob\r\nX: 1\" <sip:bob@pbx.example>", kSipTransportTcp, ""},
        {"bob smith@pbx.example", kSipTransportTcp, ""},
        {"", kSipTransportTcp, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(buildRequestUri(QString::fromUtf8(c.destination), c.transport), QString::fromUtf8(c.uri))
            << c.destination;
    }
}

TEST_F(LineFixture, DestinationBeforeRegistrationUsesTheNetworksConfiguration) {
    account.inOffice = true;
    line.configure(false);
    // Changes the line set's stored copy while the account still says UDP. A URI with
    // transport=tcp therefore proves that the line reads the configuration back from the line set
    // and picks entry 0, the one in the office. The index of 0 afterwards shows that the choice is
    // kept.
    lineSet->cfg.lines[0].sipTransport = kSipTransportTcp;
    lineSet->cfg.lines[1].sipTransport = kSipTransportTls;
    EXPECT_EQ(line.getRegForDest(QStringLiteral("bob@d")), QStringLiteral("<sip:bob@d;transport=tcp>"));
    EXPECT_EQ(line.registeredIndex(), 0);

    // No configuration for the network the computer is on: nothing to call with.
    line.resetConnTypes();
    // The account still reports the office, so once both entries are marked as outside neither
    // matches and the result is empty.
    for (auto& l : lineSet->cfg.lines)
        l.inOffice = false;
    EXPECT_EQ(line.getRegForDest(QStringLiteral("200")), QString());
}

// The empty command list is the point: validity is checked before the engine is asked, so neither
// the registration calls nor makeCall reach the line set.
TEST_F(LineFixture, WithoutValidLineSetEverythingFails) {
    lineSet->valid = false;
    EXPECT_FALSE(line.Register());
    EXPECT_FALSE(line.unregister());
    EXPECT_FALSE(line.isRegistered());
    EXPECT_EQ(line.makeCall(QStringLiteral("200")), nullptr);
    EXPECT_EQ(line.getRegForDest(QStringLiteral("200")), QString());
    EXPECT_TRUE(lineSet->commands.empty());
}

TEST_F(LineFixture, MakeCallPairsTheEngineCallWithANewBridgeObject) {
    lineSet->nextCall = new FakeCall;
    std::shared_ptr<VCECall> call = line.makeCall(QStringLiteral("<sip:bob@d>"));
    ASSERT_TRUE(call);
    EXPECT_EQ(lineSet->commands, std::vector<std::string>{"makeCall:<sip:bob@d>"});
    EXPECT_FALSE(call->isIncoming());
    ASSERT_EQ(listener.created.size(), 1u);
    EXPECT_EQ(listener.created[0], call.get());

    // When the engine hands back no call, the line returns null and no bridge without a call
    // behind it.
    lineSet->nextCall = nullptr;
    EXPECT_EQ(line.makeCall(QStringLiteral("300")), nullptr);
}

// Under load the worker may report the call, even its end, before makeCall returns on the main thread:
// the line still gets the one bridge the events went to, and the record hears how the call went (a second
// bridge left the line "Dialing…" for good and the refusal unseen).
TEST_F(LineFixture, EventsReportedBeforeMakeCallReturnsReachTheRecordOnce) {
    using Events = std::function<void(MTObjects::THolder<FakeCall>, MTObjects::THolder<ICallListener>)>;
    // Each case gives the events fired before makeCall returns, the strings the record must then
    // hold, and whether the bridge must be finished afterwards. In "failed:0:503:1:" the parts are
    // the request type, the code and the disconnect flag, followed by the translated message.
    const struct {
        const char* name;
        Events events;
        QStringList heard;
        bool ended;
    } cases[] = {
        {"refused",
         [](auto c, auto l) { l->RequestFailed(c, ICall::RequestCall, 503, "Service Unavailable"); },
         {QStringLiteral("failed:0:503:1:") + vceTranslateSIPErrorCode(503, "Service Unavailable")},
         true},
        {"dialling", [](auto c, auto l) { l->dialing(c); }, {QStringLiteral("dialing")}, false},
        {"ended",
         [](auto c, auto l) {
             l->dialing(c);
             l->ended(c);
             l->RequestFailed(c, ICall::RequestDrop, 481, "late");  // after the end: nobody's
         },
         {QStringLiteral("dialing"), QStringLiteral("ended")},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one fixture, so the listener is emptied for the check that each call
        // creates exactly one bridge.
        listener.created.clear();
        lineSet->nextCall = new FakeCall;
        // fireFromThread joins its thread, so the events have all been reported by the time the
        // fake returns the call. That makes the race come out the same way on every run.
        lineSet->beforeReturn = [&](auto call, auto l) { fireFromThread([&] { c.events(call, l); }); };
        std::shared_ptr<VCECall> call = line.makeCall(QStringLiteral("<sip:bob@d>"));
        ASSERT_TRUE(call);
        RecordingCallRecord record;
        // The record is attached only after the events were fired and must still hear them all, in
        // order, once the loop has run.
        call->setRecord(&record);
        loop.runPending();
        EXPECT_EQ(record.events, c.heard);
        EXPECT_EQ(listener.created, std::vector<VCECall*>{call.get()});
        EXPECT_EQ(call->isDestroyed(), c.ended);
        // The record is destroyed before the call at the end of this pass, so it is detached first
        // and the call keeps no pointer to it.
        call->setRecord(nullptr);
    }
}

// The same code can go either way: 486 asks for a new registration if the line was registered and
// not otherwise. The 407 comes after the table because it raises the critical flag, which would
// turn the later answers to false.
TEST_F(LineFixture, ReregisterDecision) {
    struct Case {
        int code;
        bool wasRegistered;
        bool answer;
    } cases[] = {{-1, true, true},   {0, true, true},    {200, true, true},  {408, true, true},
                 {480, true, true},  {486, true, true},  {500, true, true},  {502, true, true},
                 {503, true, true},  {504, true, true},  {481, true, false}, {487, true, false},
                 {501, true, false}, {404, true, false}, {486, false, false}};
    for (const Case& c : cases)
        EXPECT_EQ(line.onUnregisteredWithError(c.code, c.wasRegistered), c.answer) << c.code;
    // Counted over all the rows together: however many of them ask for a new registration, the DNS
    // servers are updated once.
    EXPECT_EQ(bridge.dnsUpdates, 1);
    EXPECT_FALSE(bridge.critical);

    EXPECT_FALSE(line.onUnregisteredWithError(407, true));
    EXPECT_TRUE(bridge.critical);
    // Once critical, nothing asks for a new registration.
    EXPECT_FALSE(line.onUnregisteredWithError(486, true));
}

// Asking isRegistered() makes the next decision a refusal, and that refusal uses the mark up: the
// same 486 is accepted the second time.
TEST_F(LineFixture, ReregisterAfterARegistrationCheckIsRefused) {
    line.isRegistered();
    EXPECT_FALSE(line.onUnregisteredWithError(486, true));
    EXPECT_TRUE(line.onUnregisteredWithError(486, true));
}

}  // namespace
