// The line bar of the running program, end to end under Xvfb with real clicks: two calls to SIPp far ends
// whose media the test plays itself (a tone each, and what the program sends kept), the first held, the
// lines switched with their buttons, the second ended; the held call stays on its amber button and comes
// back with a click, heard both ways. An incoming call rings on the free line beside the held one. The
// buttons' colours and bands are read from the screen; the pictures go to screenshots/lines-held.png and
// lines-ringing.png. A call the PBX places from the phone (not dialled) that is refused shows its line
// failed.
#include <QDir>
#include <QUdpSocket>

#include "app/main/tests/E2eLinesFixture.h"

namespace {

using namespace e2e_lines;

TEST_F(E2eLines, HeldCallStaysOnItsLineAndComesBackWithAClick) {
    ASSERT_TRUE(first.start()) << first.sip.errors();
    ASSERT_TRUE(second.start()) << second.sip.errors();
    std::string seen;
    double share = 0;

    // The first call, on line 1.
    ASSERT_TRUE(call(QStringLiteral("sip:301@127.0.0.1:%1").arg(first.sip.port()))) << diagnostics();
    ASSERT_TRUE(first.playToOffer()) << first.sip.messages();
    EXPECT_TRUE(buttonsShow({{1, Look::Connected}}, &seen)) << seen;
    EXPECT_TRUE(e2e::speakerPlays(pulse, kFirstHz, qp::test::kStepBound, &share)) << share << diagnostics();

    // Held from the in-call panel; a click on line 2 opens it beside the held call, and the second call
    // goes out there.
    ASSERT_TRUE(clickPanelButton(QStringLiteral("Hold"))) << diagnostics();
    ASSERT_TRUE(waitForStatus(QStringLiteral("On hold"), qp::test::kSessionBound)) << diagnostics();
    ASSERT_TRUE(clickLine(2)) << diagnostics();
    EXPECT_TRUE(buttonsShow({{1, Look::Held}}, &seen)) << seen << diagnostics();
    ASSERT_TRUE(call(QStringLiteral("sip:302@127.0.0.1:%1").arg(second.sip.port()))) << diagnostics();
    ASSERT_TRUE(second.playToOffer()) << second.sip.messages();
    EXPECT_TRUE(e2e::speakerPlays(pulse, kSecondHz, qp::test::kStepBound, &share)) << share << diagnostics();

    // The buttons switch between the calls: the one left goes on hold, the one clicked comes back.
    ASSERT_TRUE(clickLine(1)) << diagnostics();
    EXPECT_TRUE(buttonsShow({{1, Look::Connected}, {2, Look::Held}}, &seen)) << seen << diagnostics();
    EXPECT_TRUE(e2e::speakerPlays(pulse, kFirstHz, qp::test::kStepBound, &share)) << share << diagnostics();
    ASSERT_TRUE(clickLine(2)) << diagnostics();
    EXPECT_TRUE(buttonsShow({{1, Look::Held}, {2, Look::Connected}}, &seen)) << seen << diagnostics();
    ASSERT_TRUE(waitForStatus(QStringLiteral("Connected"))) << diagnostics();

    // The second call ends; the first stays held, on its amber button.
    key(QStringLiteral("Escape"));
    EXPECT_EQ(second.sip.wait(qp::test::kSessionBound), 0) << second.sip.errors() << second.sip.messages();
    EXPECT_TRUE(buttonsShow({{1, Look::Held}}, &seen)) << seen << diagnostics();
    // Its tooltip names the call held there.
    EXPECT_TRUE(phone.waitForScreen(QStringLiteral("]: 301 On hold"), qp::test::kStepBound)) << diagnostics();
    shoot(QStringLiteral("lines-held"));

    // A caller rings on the free line beside the held call, then gives up.
    SippPeer caller;
    ASSERT_TRUE(ring(caller)) << caller.errors() << registrar.messages();
    EXPECT_TRUE(buttonsShow({{1, Look::Held}, {2, Look::Ringing}}, &seen)) << seen << diagnostics();
    shoot(QStringLiteral("lines-ringing"));
    EXPECT_EQ(caller.wait(qp::test::kSessionBound), 0) << caller.errors() << caller.messages();
    EXPECT_TRUE(buttonsShow({{1, Look::Held}}, &seen)) << seen << diagnostics();

    // A click on line 1 brings the first call back, heard both ways.
    ASSERT_TRUE(clickLine(1)) << diagnostics();
    ASSERT_TRUE(waitForStatus(QStringLiteral("Connected"))) << diagnostics();
    EXPECT_TRUE(buttonsShow({{1, Look::Connected}}, &seen)) << seen << diagnostics();
    EXPECT_TRUE(e2e::speakerPlays(pulse, kFirstHz, qp::test::kStepBound, &share)) << share << diagnostics();
    EXPECT_TRUE(farHearsMicrophone(first)) << diagnostics();

    key(QStringLiteral("Escape"));
    EXPECT_EQ(first.sip.wait(qp::test::kSessionBound), 0) << first.sip.errors() << first.sip.messages();
    EXPECT_EQ(phone.stop(), 0) << diagnostics();
}

// The PBX places a call from the user's phone to `target` (its MakeCall NOTIFY: how the PBX's API places
// calls, not the dial pad); true once the program took the request. The program takes it only from its
// registrar's address, so the PBX speaks from there (the registrar's work is done by then).
bool pbxPlacesCall(E2eLines& f, SippPeer& pbx, const QString& target, const QTemporaryDir& dir) {
    static const QRegularExpression contact(QStringLiteral("Contact: *<sip:([^@>]*)@127\\.0\\.0\\.1:(\\d+)"));
    const QRegularExpressionMatch at = contact.match(QString::fromStdString(f.registrar.messages()));
    if (!at.hasMatch() || !QDir(dir.path()).mkpath(QStringLiteral("call")))
        return false;
    SippOptions notify = sippScenario(qp::stack::test::instantiateScenario(
        "call/uac_make_call_notify.xml.in", dir.path().toStdString(),
        {{"USER", at.captured(1).toStdString()}, {"TO", target.toStdString()}}));
    notify.remote = "127.0.0.1:" + at.captured(2).toStdString();
    const uint16_t server = f.registrar.port();
    f.registrar.stop();
    return pbx.start(notify, server) && pbx.wait(qp::test::kSessionBound) == 0;
}

// A call the PBX places that the far end refuses as busy leaves its line showing the failure, as a dialled
// one does, until the ended status resets: with every line free (line 1), then beside a call in progress
// (line 2, the call held on line 1).
TEST_F(E2eLines, CallPlacedByThePbxThatIsRefusedLeavesItsLineFailed) {
    const struct Case {
        const char* what;
        bool beside;  // a call is in progress on line 1
    } cases[] = {{"every line free", false}, {"beside a call", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.beside) {
            ASSERT_TRUE(first.start()) << first.sip.errors();
            ASSERT_TRUE(call(QStringLiteral("sip:301@127.0.0.1:%1").arg(first.sip.port()))) << diagnostics();
        }
        SippPeer busy;
        ASSERT_TRUE(busy.start(sippScenario("call/uas_busy.xml")) && busy.waitListening()) << busy.errors();
        QTemporaryDir dir;
        SippPeer pbx;
        ASSERT_TRUE(pbxPlacesCall(*this, pbx, QStringLiteral("sip:302@127.0.0.1:%1").arg(busy.port()), dir))
            << pbx.errors() << pbx.messages() << diagnostics();
        std::map<int, Look> failed{{1, Look::Failed}}, after;
        if (c.beside)
            failed = {{1, Look::Held}, {2, Look::Failed}}, after = {{1, Look::Held}};
        std::string seen;
        EXPECT_TRUE(buttonsShow(failed, &seen)) << seen << diagnostics();
        EXPECT_EQ(busy.wait(qp::test::kStepBound), 0) << busy.errors() << busy.messages();
        EXPECT_TRUE(buttonsShow(after, &seen)) << "the failure stays: " << seen << diagnostics();
    }
    EXPECT_EQ(phone.stop(), 0) << diagnostics();
}

// A call dialled on line 1 that the user puts aside for line 2 while it still rings, and that is then
// refused busy, shows its line failed beside the open one: the failure of a line that is not the current one
// shows too. The far end refuses on the test's cue (an OPTIONS in the call).
TEST_F(E2eLines, CallRefusedWhileAnotherLineIsCurrentLeavesItsLineFailed) {
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("call")));
    SippPeer far;
    ASSERT_TRUE(
        far.start(sippScenario(qp::stack::test::instantiateScenario(
            "call/uas_ring_then_refuse.xml.in", dir.path().toStdString(), {{"STATUS", "486 Busy Here"}}))) &&
        far.waitListening())
        << far.errors();
    e2e::typeNumber(x.display(), phone, window, QStringLiteral("sip:302@127.0.0.1:%1").arg(far.port()));
    key(QStringLiteral("Return"));
    std::string seen;
    ASSERT_TRUE(
        e2e::waitUntil([&] { return far.messages().find("SIP/2.0 180 Ringing") != std::string::npos; },
                       qp::test::kSessionBound))
        << diagnostics() << far.messages();
    ASSERT_TRUE(clickLine(2)) << diagnostics();
    ASSERT_TRUE(waitForStatus(QStringLiteral("Ready"))) << diagnostics();

    static const QRegularExpression callId(QStringLiteral("\\n(?:Call-ID|i): *(\\S+)"),
                                           QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch id = callId.match(QString::fromStdString(far.messages()));
    ASSERT_TRUE(id.hasMatch()) << far.messages();
    QUdpSocket cue;
    ASSERT_TRUE(cue.bind(QHostAddress::LocalHost, 0));
    const QByteArray options = QStringLiteral(
                                   "OPTIONS sip:far@127.0.0.1:%1 SIP/2.0\r\n"
                                   "Via: SIP/2.0/UDP 127.0.0.1:%2;branch=z9hG4bK-cue\r\n"
                                   "From: <sip:test@127.0.0.1>;tag=cue\r\n"
                                   "To: <sip:far@127.0.0.1>\r\n"
                                   "Call-ID: %3\r\n"
                                   "CSeq: 1 OPTIONS\r\n"
                                   "Max-Forwards: 70\r\n"
                                   "Content-Length: 0\r\n\r\n")
                                   .arg(far.port())
                                   .arg(cue.localPort())
                                   .arg(id.captured(1))
                                   .toLatin1();
    ASSERT_EQ(cue.writeDatagram(options, QHostAddress::LocalHost, far.port()), options.size());
    EXPECT_EQ(far.wait(qp::test::kSessionBound), 0) << far.errors() << far.messages();
    EXPECT_TRUE(buttonsShow({{1, Look::Failed}}, &seen)) << seen << diagnostics();
    EXPECT_TRUE(buttonsShow({}, &seen)) << "the failure stays: " << seen << diagnostics();
    EXPECT_EQ(phone.stop(), 0) << diagnostics();
}

}  // namespace
