// The user's private conference, end to end under Xvfb with real clicks: two calls on two lines to SIPp far
// ends whose media the test plays (a tone each), joined with the in-call panel's Conference button. The
// conference is the PBX's: the button transfers each call there (a REFER to the private conference number)
// and the line of the first dials it itself once its call ended. The test plays the PBX's conference (SIPp
// answers its calls in the registrar's place, the test's mixer is its bridge, the fake PBX reports its
// members) and the far ends, which call it when referred. Both tones are heard at the speaker and each far
// end hears the other; when one leaves, the other is still heard and the line stays on the conference.
#include <QDir>
#include <QUdpSocket>
#include <iostream>

#include "app/main/tests/E2eLinesFixture.h"
#include "app/schema/GenericMessage.pb.h"

namespace {

using namespace e2e_lines;
using qp::test::kSessionBound;
using qp::test::kStepBound;

// The private conference number: the conference extension (700 in the PBX's fixture), "**", the user.
const std::string kConference = "700**101";

// How the display names a call to it.
const QString kConferenceName = QStringLiteral("My private conference");

// Shares of a recording that tell the tones apart: each far end's, the program's microphone.
struct Shares {
    explicit Shares(const QByteArray& pcm)
        : first(e2e::toneShare(pcm, kFirstHz)),
          second(e2e::toneShare(pcm, kSecondHz)),
          mic(e2e::toneShare(pcm, kMicHz)) {}
    double first, second, mic;
};

std::ostream& operator<<(std::ostream& out, const Shares& s) {
    return out << "shares: " << kFirstHz << " Hz " << s.first << ", " << kSecondHz << " Hz " << s.second
               << ", " << kMicHz << " Hz " << s.mic;
}

// A tone is heard when it has the first share of a recording's energy (two tones mixed have about half
// each), and gone below the second.
constexpr double kHeard = 0.25;
constexpr double kGone = 0.05;

struct E2eConference : E2eLines {
    std::string diagnostics() {
        return E2eLines::diagnostics() + "\n--- conference ---\n" + bridge.messages() +
               "\n--- first member ---\n" + firstMember.messages() + "\n--- second member ---\n" +
               secondMember.messages();
    }
    // Calls the conference takes at most: the program's, the two members', and a subscription to the message
    // summary that the program may still send to the registrar's address. It runs until the test stops it.
    static constexpr int kBridgeCalls = 8;
    // The PBX's conference in the registrar's place (the program registered by then): SIPp answers the
    // program's call and each member's, the mixer takes their sound.
    bool startConference() {
        if (!mixer.bind() || !cueSocket.bind(QHostAddress::LocalHost, 0))
            return false;
        const uint16_t port = registrar.port();
        registrar.stop();
        SippOptions o =
            sippScenario("call/uas_conference_bridge.xml", {{"rtp_port", std::to_string(mixer.port())}});
        o.calls = kBridgeCalls;
        return bridge.start(o, port) && bridge.waitListening();
    }
    // The far end, once referred to the conference, calls it as `member` with its media, which then goes to
    // the bridge.
    bool join(FarEnd& far, SippPeer& member) {
        const bool referred = e2e::waitUntil(
            [&] { return far.sip.messages().find("REFER sip:") != std::string::npos; }, kSessionBound);
        if (!referred)
            return false;
        SippOptions o =
            sippScenario("call/uac_conference_member.xml", {{"rtp_port", std::to_string(far.media.port())}});
        o.remote = "127.0.0.1:" + std::to_string(bridge.port());
        o.extra = {"-s", kConference};
        if (!member.start(o) ||
            !e2e::waitUntil([&] { return member.messages().find("ACK sip:") != std::string::npos; },
                            kSessionBound))
            return false;
        far.media.sendTo(QHostAddress::LocalHost, mixer.port());
        return true;
    }
    // The test's cue to a member: an OPTIONS in its call, after which it hangs up.
    bool cue(const SippPeer& member) {
        static const QRegularExpression callId(QStringLiteral("\\n(?:Call-ID|i): *(\\S+)"),
                                               QRegularExpression::CaseInsensitiveOption);
        const QRegularExpressionMatch id = callId.match(QString::fromStdString(member.messages()));
        if (!id.hasMatch())
            return false;
        const QByteArray options = QStringLiteral(
                                       "OPTIONS sip:member@127.0.0.1:%1 SIP/2.0\r\n"
                                       "Via: SIP/2.0/UDP 127.0.0.1:%2;branch=z9hG4bK-cue\r\n"
                                       "From: <sip:test@127.0.0.1>;tag=cue\r\n"
                                       "To: <sip:member@127.0.0.1>\r\n"
                                       "Call-ID: %3\r\n"
                                       "CSeq: 1 OPTIONS\r\n"
                                       "Max-Forwards: 70\r\n"
                                       "Content-Length: 0\r\n\r\n")
                                       .arg(member.port())
                                       .arg(cueSocket.localPort())
                                       .arg(id.captured(1))
                                       .toLatin1();
        return cueSocket.writeDatagram(options, QHostAddress::LocalHost, member.port()) == options.size();
    }
    e2e::ProbeItem conferenceCaption() {
        return e2e::probeText(phone.screen(), QStringLiteral("FancyLabel"), QStringLiteral("Conference"));
    }
    // Brings the in-call panel back to where it rests (`rest`, its Conference caption there), for a click on
    // its buttons: the conferences tab that the Conference button opens slides the dial pad out, and the
    // display's keypad icon slides it back in.
    bool showPanel(const e2e::ProbeItem& rest) {
        if (conferenceCaption().y == rest.y)
            return true;
        const e2e::ProbeItem icon = e2e::probeItem(phone.screen(), QStringLiteral("displayKeypadIcon"));
        return icon.found && e2e::click(x.display(), icon.x + icon.width / 2, icon.y + icon.height / 2) &&
               e2e::waitUntil([&] { return conferenceCaption().y == rest.y; }, kStepBound);
    }
    // The PBX reports a change of the private conference's members, as its bridge sees them.
    void report(int id, const char* number, Kelvo::Notifications::ActionType action) {
        using namespace Kelvo::Notifications;
        GenericMessage push;
        push.set_messageid(201);
        auto* info = push.mutable_myinfo();
        info->set_action(Updated);
        info->set_id(api.state().user(QStringLiteral("101"))->id);
        auto* members = info->mutable_privateconference();
        members->set_action(Updated);
        auto* item = members->add_items();
        item->set_action(action);
        item->set_id(id);
        if (action != Deleted) {
            item->set_number(number);
            item->set_status(ParticipantConnected);
        }
        api.pushToUser(QStringLiteral("101"), push);
    }
    // What the far end receives over two seconds from now on.
    bool farReceives(FarEnd& far, QByteArray* pcm) {
        far.media.clearReceived();
        const bool got =
            e2e::waitUntil([&] { return far.media.received().size() >= 2 * 8000 * 2; }, kStepBound);
        *pcm = far.media.received();
        return got;
    }

    e2e::RtpMixer mixer;
    SippPeer bridge;
    SippPeer firstMember, secondMember;
    QUdpSocket cueSocket;
};

TEST_F(E2eConference, TwoCallsJoinedWithTheConferenceButtonHearEachOtherUntilOneLeaves) {
    using Kelvo::Notifications::Deleted;
    using Kelvo::Notifications::Inserted;
    // Both far ends are referred to the conference; the first, referred from line 1 as the panel goes back to
    // the conference's line, is held on the way.
    std::string scenarios[2];
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(QDir(scratch.filePath(QString::number(i))).mkpath(QStringLiteral("call")));
        scenarios[i] = qp::stack::test::instantiateScenario(
            "call/uas_hold_any_then_refer.xml.in", scratch.filePath(QString::number(i)).toStdString(),
            {{"AFTER_REFER", i == 0 ? "held" : "notify"}});
    }
    const std::vector<std::pair<std::string, std::string>> referred = {{"refer_check", "700\\*\\*101@"}};
    ASSERT_TRUE(first.start(scenarios[0], referred)) << first.sip.errors();
    ASSERT_TRUE(second.start(scenarios[1], referred)) << second.sip.errors();
    // The conference button needs the PBX's conference extension, which comes with its extensions.
    ASSERT_TRUE(e2e::waitUntil(
        [&] { return phone.log().contains(QRegularExpression(QStringLiteral("got \\d+ extensions"))); },
        kSessionBound))
        << diagnostics();
    ASSERT_TRUE(startConference()) << bridge.errors();
    std::string seen;
    QByteArray pcm;

    // Two calls on two lines, each heard: the first held from the panel, the second placed on line 2.
    double share = 0;
    ASSERT_TRUE(call(QStringLiteral("sip:301@127.0.0.1:%1").arg(first.sip.port()))) << diagnostics();
    ASSERT_TRUE(first.playToOffer()) << first.sip.messages();
    EXPECT_TRUE(e2e::speakerPlays(pulse, kFirstHz, kStepBound, &share)) << share << diagnostics();
    ASSERT_TRUE(clickPanelButton(QStringLiteral("Hold"))) << diagnostics();
    ASSERT_TRUE(waitForStatus(QStringLiteral("On hold"))) << diagnostics();
    ASSERT_TRUE(clickLine(2)) << diagnostics();
    ASSERT_TRUE(call(QStringLiteral("sip:302@127.0.0.1:%1").arg(second.sip.port()))) << diagnostics();
    ASSERT_TRUE(second.playToOffer()) << second.sip.messages();
    EXPECT_TRUE(e2e::speakerPlays(pulse, kSecondHz, kStepBound, &share)) << share << diagnostics();

    // Conference on line 2: its call is referred to the conference, and once it ended there the line dials
    // the conference itself.
    const e2e::ProbeItem rest = conferenceCaption();
    ASSERT_TRUE(rest.found) << diagnostics();
    ASSERT_TRUE(clickPanelButton(QStringLiteral("Conference"))) << diagnostics();
    ASSERT_TRUE(join(second, secondMember)) << secondMember.errors() << diagnostics();
    EXPECT_EQ(second.sip.wait(kSessionBound), 0) << second.sip.errors() << diagnostics();
    ASSERT_TRUE(e2e::waitUntil(
        [&] { return bridge.messages().find("INVITE sip:" + kConference + "@") != std::string::npos; },
        kSessionBound))
        << diagnostics();
    ASSERT_TRUE(waitForStatus(QStringLiteral("Connected"))) << diagnostics();
    report(500, "302", Inserted);
    report(501, "101", Inserted);

    // Conference on line 1, brought back with its button: the private conference exists, so the call is
    // referred there and the panel goes back to the conference's line.
    ASSERT_TRUE(clickLine(1)) << diagnostics();
    EXPECT_TRUE(buttonsShow({{1, Look::Connected}, {2, Look::Held}}, &seen)) << seen << diagnostics();
    ASSERT_TRUE(waitForStatus(QStringLiteral("Connected"))) << diagnostics();
    ASSERT_TRUE(showPanel(rest)) << diagnostics();
    ASSERT_TRUE(clickPanelButton(QStringLiteral("Conference"))) << diagnostics();
    ASSERT_TRUE(join(first, firstMember)) << firstMember.errors() << diagnostics();
    EXPECT_EQ(first.sip.wait(kSessionBound), 0) << first.sip.errors() << diagnostics();
    report(502, "301", Inserted);

    // Joined: line 2 holds the conference, line 1 is free; both far ends are heard at the speaker, and each
    // hears the other.
    EXPECT_TRUE(buttonsShow({{2, Look::Connected}}, &seen)) << seen << diagnostics();
    EXPECT_TRUE(waitForStatus(QStringLiteral("Connected"))) << diagnostics();
    EXPECT_TRUE(e2e::waitForItem(phone, QStringLiteral("displayName"), kConferenceName, kStepBound))
        << diagnostics();
    EXPECT_TRUE(e2e::speakerHears(
        pulse, [](const QByteArray& p) { return Shares(p).first > kHeard && Shares(p).second > kHeard; },
        kSessionBound, &pcm))
        << Shares(pcm) << diagnostics();
    std::cout << "joined, the speaker: " << Shares(pcm) << "\n";
    // Each far end hears the other and the user (the program's microphone).
    ASSERT_TRUE(farReceives(first, &pcm)) << diagnostics();
    std::cout << "joined, the first far end: " << Shares(pcm) << "\n";
    EXPECT_GT(Shares(pcm).second, kHeard) << "the first far end: " << Shares(pcm);
    EXPECT_GT(Shares(pcm).mic, kHeard) << "the first far end: " << Shares(pcm);
    ASSERT_TRUE(farReceives(second, &pcm)) << diagnostics();
    std::cout << "joined, the second far end: " << Shares(pcm) << "\n";
    EXPECT_GT(Shares(pcm).first, kHeard) << "the second far end: " << Shares(pcm);
    EXPECT_GT(Shares(pcm).mic, kHeard) << "the second far end: " << Shares(pcm);

    // The first far end leaves: the second is still heard, alone, and the line stays on the conference.
    ASSERT_TRUE(cue(firstMember)) << diagnostics();
    EXPECT_EQ(firstMember.wait(kSessionBound), 0) << firstMember.errors() << diagnostics();
    first.media.stop();
    report(502, "301", Deleted);
    EXPECT_TRUE(e2e::speakerHears(
        pulse, [](const QByteArray& p) { return Shares(p).second > 0.5 && Shares(p).first < kGone; },
        kSessionBound, &pcm))
        << Shares(pcm) << diagnostics();
    std::cout << "after the leave, the speaker: " << Shares(pcm) << "\n";
    ASSERT_TRUE(farReceives(second, &pcm)) << diagnostics();
    std::cout << "after the leave, the second far end: " << Shares(pcm) << "\n";
    EXPECT_LT(Shares(pcm).first, kGone) << "the second far end: " << Shares(pcm);
    EXPECT_GT(Shares(pcm).mic, 0.5) << "the second far end: " << Shares(pcm);
    EXPECT_TRUE(buttonsShow({{2, Look::Connected}}, &seen)) << seen << diagnostics();
    EXPECT_TRUE(waitForStatus(QStringLiteral("Connected"), kStepBound)) << lineStatus().toStdString();
    EXPECT_TRUE(e2e::waitForItem(phone, QStringLiteral("displayName"), kConferenceName, kStepBound))
        << diagnostics();

    // The user hangs up the conference; the member left there hangs up too.
    key(QStringLiteral("Escape"));
    ASSERT_TRUE(cue(secondMember)) << diagnostics();
    EXPECT_EQ(secondMember.wait(kSessionBound), 0) << secondMember.errors() << diagnostics();
    // The conference saw the three calls to it hang up, and nothing it did not expect.
    EXPECT_TRUE(e2e::waitUntil(
        [&] {
            const std::string m = bridge.messages();
            size_t byes = 0;
            for (size_t at = m.find("\nBYE sip:"); at != std::string::npos; at = m.find("\nBYE sip:", at + 1))
                ++byes;
            return byes >= 3;
        },
        kSessionBound))
        << diagnostics();
    bridge.stop();
    EXPECT_EQ(bridge.errors().find("Aborting"), std::string::npos) << bridge.errors();
    EXPECT_EQ(phone.stop(), 0) << diagnostics();
}

}  // namespace
