// QorPhone's tab lists end to end, against the fake PBX's directory: the contacts and presence tabs show it,
// a double click in the presence tab calls an extension and the PBX (SIPp, also the registrar) answers with
// the test itself as the far end's media, so that a tone is measured each way; the recents tab shows the
// call after the hang-up, and a voicemail the fake PBX serves plays from the voicemails tab and is heard.
// The fake PBX runs in the test's own event loop, so the test sees what it was asked and stands in for the
// PBX's call log; a private PulseAudio is the program's microphone (a tone) and speaker (recorded). Real X
// input events throughout.
#include <gtest/gtest.h>
#include <algorithm>

#include <QRegularExpression>
#include <QString>
#include <QtEndian>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>

#include "app/main/tests/E2eAccount.h"
#include "app/main/tests/E2eAudio.h"
#include "app/main/tests/E2eHarness.h"
#include "app/schema/GenericMessage.pb.h"
#include "engine/PbxIdentity.h"
#include "stack/tests/SippPeer.h"
#include "testing/PrivatePulse.h"
#include "testing/TestTiming.h"
#include "testing/fakepbx/FakePbx.h"

using namespace qp::stack::test;
using namespace std::chrono_literals;

namespace {

// The tones: the program's microphone, the far end of the call, the voicemail.
constexpr int kMicHz = 1000;
constexpr int kFarHz = 440;
constexpr int kVoicemailHz = 600;

// The PBX's log of the user's call to 102 (outgoing), once the call happened.
void addCallTo102(Kelvo::Notifications::GenericMessage& answer) {
    answer.Clear();
    answer.set_messageid(204);
    auto* record = answer.mutable_callhistory()->add_records();
    record->set_dnowner("101");
    record->set_id(1);
    auto* party = record->mutable_connections()->add_parties();
    party->set_id(1);
    party->set_partydn("102");
    party->set_calltype(Kelvo::Notifications::CallHistoryType(3));  // outgoing
    auto* t = party->mutable_starttime();
    t->set_year(2026);
    t->set_month(12);
    t->set_day(14);
    t->set_hour(9);
    t->set_minute(30);
}

struct E2eTabs : ::testing::Test {
    void SetUp() override {
        QString error;
        const std::string pulseError = pulse.start(qp::test::PrivatePulse::speakerAndMicrophone(kMicHz));
        ASSERT_TRUE(pulseError.empty()) << pulseError;
        ASSERT_TRUE(x.start(&error)) << error.toStdString();
        ASSERT_TRUE(far.bind());
        qp::stack::test::SippOptions pbx = e2e::registrar(
            "101", "s3cret", QP_SOURCE_DIR "/app/main/tests/fixtures/e2e_registrar_media.xml", 10);
        pbx.keys.push_back({"rtp_port", std::to_string(far.port())});
        ASSERT_TRUE(sip.start(pbx) && sip.waitListening()) << sip.errors();
        ASSERT_TRUE(api.state().load(e2e::kPbxFixture, &error)) << error.toStdString();
        api.state().files[{0, QStringLiteral("vm1.wav")}] = e2e::toneWav(20, kVoicemailHz);
        // The call log stays empty until the call was made; then it holds that call.
        fakepbx::CommandFault history;
        history.editAnswer = [called = called](Kelvo::Notifications::GenericMessage& answer) {
            if (*called)
                addCallTo102(answer);
        };
        api.setCommandFault(106, history, false);
        ASSERT_TRUE(api.listen());
        ASSERT_TRUE(e2e::importAccount(phone, sip.port(), api.baseUrl(), &error)) << error.toStdString();
        ASSERT_TRUE(phone.start(x.display(), &error)) << error.toStdString();
    }
    std::string diagnostics() {
        return std::string(phone.running() ? "" : "\n--- the phone is not running ---") +
               "\n--- output ---\n" + phone.output().toStdString() + "\n--- screen ---\n" +
               phone.screen().toStdString() + "\n--- log ---\n" + phone.log().toStdString() +
               "\n--- SIPp ---\n" + sip.messages();
    }
    bool openTab(const QString& tooltip) { return e2e::clickToolbarButton(x.display(), phone, tooltip); }
    e2e::ProbeItem waitForRow(const QString& text,
                              std::chrono::milliseconds timeout = qp::test::kSessionBound) {
        return e2e::waitForRow(phone, text, timeout);
    }
    void doubleClick(const e2e::ProbeItem& row) { e2e::clickRow(x.display(), row, 1, 2); }

    std::shared_ptr<std::atomic<bool>> called = std::make_shared<std::atomic<bool>>(false);
    qp::test::PrivatePulse pulse;
    e2e::RtpTonePeer far{kFarHz};
    e2e::XServer x;
    SippPeer sip;
    fakepbx::FakePbx api;
    e2e::Phone phone;
};

TEST_F(E2eTabs, DirectoryCallFromPresenceRecentsAndVoicemail) {
    ASSERT_TRUE(phone.waitForLog(QStringLiteral("VCE: Phone is now REGISTERED"), qp::test::kSessionBound))
        << diagnostics();
    ASSERT_TRUE(phone.waitForLog(QStringLiteral("API: logged in"), qp::test::kSessionBound)) << diagnostics();
    const QString window = e2e::visibleWindow(x.display(), phone.pid());
    ASSERT_FALSE(window.isEmpty()) << diagnostics();
    const QRect area = e2e::windowGeometry(x.display(), window);
    QString error;

    // The contacts tab: the company and the personal phonebook entry.
    ASSERT_TRUE(e2e::waitUntil([&] { return openTab(QStringLiteral("Contacts")); }, qp::test::kSessionBound))
        << diagnostics();
    ASSERT_TRUE(waitForRow(QStringLiteral("Carl Dent")).found) << diagnostics();
    EXPECT_TRUE(waitForRow(QStringLiteral("Dora Eck")).found) << diagnostics();
    EXPECT_TRUE(x.screenshot(QStringLiteral(QP_SCREENSHOT_DIR "/tab-contacts.png"), &error, area))
        << error.toStdString();

    // The presence tab: the group's extensions; a double click on 102 calls it and the PBX answers.
    ASSERT_TRUE(openTab(QStringLiteral("Presence"))) << diagnostics();
    ASSERT_TRUE(waitForRow(QStringLiteral("101 Anna Berg")).found) << diagnostics();
    const e2e::ProbeItem bert = waitForRow(QStringLiteral("102 Bert Cole"));
    ASSERT_TRUE(bert.found) << diagnostics();
    EXPECT_TRUE(x.screenshot(QStringLiteral(QP_SCREENSHOT_DIR "/tab-presence.png"), &error, area))
        << error.toStdString();
    doubleClick(bert);
    ASSERT_TRUE(e2e::waitUntil([&] { return sip.messages().find("INVITE sip:102@") != std::string::npos; },
                               qp::test::kSessionBound))
        << diagnostics();
    ASSERT_TRUE(phone.waitForScreen(QStringLiteral("Connected"), qp::test::kSessionBound)) << diagnostics();

    // The far end's media is the test's: it answers the program's offer with its tone, hears the
    // program's microphone, and the program's speaker plays the far end's tone.
    const QRegularExpressionMatch offer =
        QRegularExpression(QStringLiteral("INVITE sip:102@[\\s\\S]*?\\nm=audio (\\d+) "))
            .match(QString::fromStdString(sip.messages()));
    ASSERT_TRUE(offer.hasMatch()) << sip.messages();
    far.sendTo(QHostAddress::LocalHost, quint16(offer.captured(1).toUInt()));
    double share = 0;
    EXPECT_TRUE(e2e::speakerPlays(pulse, kFarHz, qp::test::kStepBound, &share)) << share << diagnostics();
    far.clearReceived();
    EXPECT_TRUE(e2e::waitUntil([&] { return far.received().size() >= 2 * 8000 * 2; }, qp::test::kStepBound))
        << far.received().size() / 16 << " ms received" << diagnostics();
    EXPECT_GT(e2e::toneShare(far.received(), kMicHz), 0.5) << diagnostics();

    // Hang up with Escape; the PBX logs the call, and the recents tab shows it.
    e2e::xdotool(x.display(), {QStringLiteral("windowfocus"), QStringLiteral("--sync"), window});
    e2e::xdotool(x.display(), {QStringLiteral("key"), QStringLiteral("Escape")});
    ASSERT_TRUE(e2e::waitUntil([&] { return sip.messages().find("BYE sip:") != std::string::npos; },
                               qp::test::kSessionBound))
        << diagnostics();
    *called = true;
    ASSERT_TRUE(e2e::waitUntil([&] { return openTab(QStringLiteral("History")); }, qp::test::kStepBound))
        << diagnostics();
    EXPECT_TRUE(waitForRow(QStringLiteral("Bert Cole")).found) << diagnostics();
    EXPECT_TRUE(x.screenshot(QStringLiteral(QP_SCREENSHOT_DIR "/tab-recents.png"), &error, area))
        << error.toStdString();

    // The voicemails tab: a double click downloads the new voicemail from the PBX and plays it.
    ASSERT_TRUE(openTab(QStringLiteral("Voicemails"))) << diagnostics();
    const e2e::ProbeItem voicemail = waitForRow(QStringLiteral("Play | 102"));
    ASSERT_TRUE(voicemail.found) << diagnostics();
    doubleClick(voicemail);
    EXPECT_TRUE(waitForRow(QStringLiteral("Stop | 102"), qp::test::kSessionBound).found) << diagnostics();
    EXPECT_EQ(api.countOf(105), 1);
    // It is heard: the speaker plays the voicemail's tone.
    EXPECT_TRUE(e2e::speakerPlays(pulse, kVoicemailHz, qp::test::kStepBound, &share))
        << share << diagnostics();
    EXPECT_TRUE(x.screenshot(QStringLiteral(QP_SCREENSHOT_DIR "/tab-voicemails.png"), &error, area))
        << error.toStdString();

    EXPECT_EQ(phone.stop(), 0) << diagnostics();
}

}  // namespace
