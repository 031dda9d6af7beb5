// QorPhone end to end against its peers, driven with real X input: a call to the engine's test agent with a
// tone measured both ways (the program's sound goes through a private PulseAudio: a tone as its
// microphone, a null sink as its speaker, recorded from the sink's monitor), hold and retrieve, hang up; a
// blind transfer that SIPp receives as a REFER; a chat message exchanged with a second PBX user; a profile
// changed in the forwarding window reaching the PBX; the record key of a call the user picked up, reaching
// the PBX through its API or within the call. The fake PBX runs in this process so that the test sees every
// request it received and can push what the second user sends.
#include <gtest/gtest.h>

#include <QProcess>
#include <QRegularExpression>
#include <QString>

#include "app/main/tests/E2eAccount.h"
#include "app/main/tests/E2eAgent.h"
#include "app/main/tests/E2eAudio.h"
#include "app/main/tests/E2eHarness.h"
#include "app/main/tests/E2eServedAccount.h"
#include "app/schema/GenericMessage.pb.h"
#include "engine/PbxIdentity.h"
#include "stack/tests/SippPeer.h"
#include "testing/PrivatePulse.h"
#include "testing/TestTiming.h"
#include "testing/fakepbx/FakePbx.h"

using namespace qp::stack::test;
using namespace std::chrono_literals;
using namespace Kelvo::Notifications;

namespace {

// The program's microphone plays this tone in the calls (a private PulseAudio's tone).
constexpr int kMicHz = 1000;

struct E2ePeers : ::testing::Test {
    void SetUp() override {
        QString error;
        ASSERT_TRUE(x.start(&error)) << error.toStdString();
        ASSERT_TRUE(sip.start(e2e::registrar("101", "s3cret")) && sip.waitListening()) << sip.errors();
        ASSERT_TRUE(api.state().load(e2e::kPbxFixture, &error)) << error.toStdString();
        ASSERT_TRUE(api.listen());
    }
    void TearDown() override { phone.stopServing(); }
    void startPhone() {
        QString error;
        ASSERT_TRUE(e2e::importAccount(phone, sip.port(), api.baseUrl(), &error)) << error.toStdString();
        ASSERT_TRUE(phone.start(x.display(), &error)) << error.toStdString();
        ASSERT_TRUE(phone.waitForScreen(QStringLiteral("Ready"), qp::test::kSessionBound)) << diagnostics();
        window = e2e::visibleWindow(x.display(), phone.pid());
        ASSERT_FALSE(window.isEmpty()) << diagnostics();
    }
    void waitLoggedIn() {
        ASSERT_TRUE(phone.waitForLog(QStringLiteral("API: logged in"), qp::test::kSessionBound))
            << diagnostics();
    }
    bool clickOn(const std::function<e2e::ProbeItem()>& find, int repeat = 1) {
        return e2e::clickOn(x.display(), find, repeat);
    }
    // Phone ▸ `item` from the main window's menu bar.
    bool phoneMenu(const QString& item) {
        return clickOn([&] {
                   return e2e::probeText(phone.screen(), QStringLiteral("QMenuBar"), QStringLiteral("Phone"));
               }) &&
               clickOn([&] { return e2e::probeText(phone.screen(), QStringLiteral("QMenu"), item); });
    }
    void type(const QString& text) {
        e2e::xdotool(x.display(),
                     {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("120"), text});
    }
    void key(const QString& name) { e2e::xdotool(x.display(), {QStringLiteral("key"), name}); }
    // The requests of one command the fake PBX received.
    std::vector<const fakepbx::GenericMessage*> received(int messageId) const {
        std::vector<const fakepbx::GenericMessage*> out;
        for (const auto& r : api.requests()) {
            if (r.messageId == messageId && r.message)
                out.push_back(r.message.get());
        }
        return out;
    }
    std::string diagnostics() {
        return "\n--- screen ---\n" + phone.screen().toStdString() + "\n--- log ---\n" +
               phone.log().toStdString() + "\n--- output ---\n" + phone.output().toStdString() +
               "\n--- SIP log ---\n" + phone.sipLog().toStdString();
    }

    e2e::XServer x;
    SippPeer sip;
    fakepbx::FakePbx api;
    e2e::Phone phone;
    QString window;
};

// User 102 writes to 101 (the PBX pushes it); the user opens the conversation from the chats tab (Phone ▸
// Chat…) and answers with the keyboard; the PBX receives the answer for 102.
TEST_F(E2ePeers, ChatWithASecondPbxUser) {
    ASSERT_NO_FATAL_FAILURE(startPhone());
    ASSERT_NO_FATAL_FAILURE(waitLoggedIn());
    ASSERT_TRUE(phone.waitForLog(QStringLiteral("got chat allowed:[1]"), qp::test::kSessionBound))
        << diagnostics();

    const QString incoming = QStringLiteral("Are you in today?");
    api.state().chat.push_back(
        {int(api.state().chat.size()) + 1, QStringLiteral("102"), QStringLiteral("101"), incoming});
    fakepbx::GenericMessage push = api.chatFor(QStringLiteral("101"), QStringLiteral("102"));
    auto* list = push.mutable_mychatmessages()->mutable_messages();
    list->DeleteSubrange(0, std::max(0, list->size() - 1));
    api.pushToUser(QStringLiteral("101"), push);
    ASSERT_TRUE(
        phone.waitForLog(QStringLiteral("chat message ignored by preferences"), qp::test::kSessionBound))
        << diagnostics();

    ASSERT_TRUE(phoneMenu(QStringLiteral("Chat..."))) << diagnostics();
    ASSERT_TRUE(clickOn([&] { return e2e::probeRow(phone.screen(), QString(), QStringLiteral("Bert")); }, 2))
        << diagnostics();
    ASSERT_TRUE(phone.waitForScreen(QStringLiteral(": Chat with Bert"), qp::test::kSessionBound))
        << diagnostics();
    // The conversation shows what 102 wrote.
    const auto conversationShows = [&](const QString& text) {
        return e2e::waitForTranscript(phone, text, qp::test::kSessionBound);
    };
    EXPECT_TRUE(conversationShows(incoming)) << diagnostics();
    // The conversation's window takes the keyboard (its composer has the focus): type, then Return sends.
    const QString chatWindow = e2e::xdotool(
        x.display(), {QStringLiteral("search"), QStringLiteral("--name"), QStringLiteral("Chat with")});
    ASSERT_FALSE(chatWindow.isEmpty()) << diagnostics();
    e2e::xdotool(x.display(),
                 {QStringLiteral("windowfocus"), QStringLiteral("--sync"), chatWindow.section(u'\n', 0, 0)});
    const QString answer = QStringLiteral("Yes, from ten");
    type(answer);
    key(QStringLiteral("Return"));

    ASSERT_TRUE(e2e::waitUntil(
        [&] {
            for (const auto* m : received(110)) {
                const auto& send = m->sendchatmessage();
                if (QString::fromStdString(send.message()) == answer && send.recipients_size() == 1 &&
                    send.recipients(0).extnumber() == "102")
                    return true;
            }
            return false;
        },
        qp::test::kSessionBound))
        << diagnostics();
    EXPECT_TRUE(conversationShows(answer)) << diagnostics();
    // The second user's side of the PBX holds the answer for 102.
    EXPECT_TRUE(std::any_of(api.state().chat.begin(), api.state().chat.end(), [&](const auto& c) {
        return c.sender == QStringLiteral("101") && c.recipient == QStringLiteral("102") && c.text == answer;
    }));
    EXPECT_EQ(phone.stopServing(), 0) << diagnostics();
}

// A check box in the forwarding window changes the current profile; the PBX receives one profile update.
TEST_F(E2ePeers, ForwardingWindowChangesAProfileOnThePbx) {
    ASSERT_NO_FATAL_FAILURE(startPhone());
    ASSERT_NO_FATAL_FAILURE(waitLoggedIn());
    // The display shows the user's current profile once the PBX has sent the profiles.
    ASSERT_TRUE(e2e::waitForItem(phone, QStringLiteral("displayApiStatus"), QStringLiteral("Available"),
                                 qp::test::kSessionBound))
        << diagnostics();
    ASSERT_TRUE(phoneMenu(QStringLiteral("Forwarding rules..."))) << diagnostics();
    // The window shows before its rule page holds the profile: until then the page has no profile to
    // change, and the profile-override box above the options is still laid out, so the check box sits
    // lower than where it ends up. Click once the page shows the profile (its no-answer time-out) with the
    // box hidden (the current profile has no override), and the window is mapped.
    ASSERT_TRUE(
        phone.waitForLog(QStringLiteral("WND: Forwarding Rules Window opened"), qp::test::kSessionBound))
        << diagnostics();
    e2e::ProbeItem box;
    ASSERT_TRUE(e2e::waitUntil(
        [&] {
            const QString screen = phone.screen();
            box = e2e::probeItem(screen, QStringLiteral("m_ckMultipleCalls"));
            return box.found && e2e::probeItem(screen, QStringLiteral("m_edUaTimeout")).text == u"20" &&
                   !e2e::probeItem(screen, QStringLiteral("m_boxOverrideProfile")).found;
        },
        qp::test::kStepBound))
        << diagnostics();
    ASSERT_FALSE(e2e::xdotool(x.display(), {QStringLiteral("search"), QStringLiteral("--sync"),
                                            QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                                            QStringLiteral("Forwarding rules")})
                     .isEmpty())
        << diagnostics();
    const size_t before = received(108).size();
    ASSERT_TRUE(clickOn([&] { return box; })) << diagnostics();
    ASSERT_TRUE(e2e::waitUntil([&] { return received(108).size() == before + 1; }, qp::test::kSessionBound))
        << diagnostics();
    const auto& update = received(108).back()->updatefwdprofiles().update();
    ASSERT_EQ(update.items_size(), 1);
    EXPECT_EQ(update.items(0).id(), 1);
    EXPECT_TRUE(update.items(0).available().usephonebusystatus());
    EXPECT_EQ(update.items(0).available().noanswertimeout(), 20);
    EXPECT_EQ(phone.stopServing(), 0) << diagnostics();
}

// Dials a SIP address with the keyboard and waits until the display shows the call connected.
// Types `target` into the display and presses Enter.
void dial(E2ePeers& t, const QString& target) {
    e2e::typeNumber(t.x.display(), t.phone, t.window, target);
    ASSERT_TRUE(t.phone.waitForScreen(target, qp::test::kStepBound)) << t.diagnostics();
    t.key(QStringLiteral("Return"));
}

void dialAndConnect(E2ePeers& t, const QString& target) {
    ASSERT_NO_FATAL_FAILURE(dial(t, target));
    ASSERT_TRUE(t.phone.waitForScreen(QStringLiteral("Connected"), qp::test::kSessionBound))
        << t.diagnostics();
}

// The in-call panel's button above its caption, where the probe puts the caption.
bool clickPanelButton(E2ePeers& t, const QString& caption) {
    return e2e::waitUntil(
        [&] {
            const e2e::ProbeItem b = e2e::probeText(t.phone.screen(), QStringLiteral("FancyLabel"), caption);
            return b.found && e2e::click(t.x.display(), b.x + b.width / 2, b.y - 40);
        },
        qp::test::kStepBound);
}

// The call reaches the engine's test agent; each side hears the other's tone (the agent measures the
// program's microphone, the test the program's speaker); hold and retrieve; Escape hangs up.
TEST_F(E2ePeers, CallCarriesToneBothWaysThroughHoldAndHangsUp) {
    qp::test::PrivatePulse pulse;
    const std::string pulseError = pulse.start(qp::test::PrivatePulse::speakerAndMicrophone(kMicHz));
    ASSERT_TRUE(pulseError.empty()) << pulseError;

    // The agent waits for its call from its own registration on: it starts once the program can dial.
    ASSERT_NO_FATAL_FAILURE(startPhone());
    ASSERT_TRUE(phone.waitForLog(QStringLiteral("VCE: Phone is now REGISTERED"), qp::test::kSessionBound))
        << diagnostics();
    e2e::EngineAgent agent;
    const auto agentSays = [&] { return agent.says(); };
    ASSERT_TRUE(
        agent.startListening(QStringLiteral("202"), {QStringLiteral("--tone"), QStringLiteral("440"),
                                                     QStringLiteral("--expect"), QString::number(kMicHz)}))
        << agentSays();
    ASSERT_NO_FATAL_FAILURE(dialAndConnect(*this, QStringLiteral("sip:202@127.0.0.1:%1").arg(agent.port())))
        << agentSays();

    // The agent's tone comes out of the program's speaker.
    double share = 0;
    EXPECT_TRUE(e2e::speakerPlays(pulse, 440, qp::test::kStepBound, &share))
        << share << diagnostics() << agentSays();

    ASSERT_TRUE(clickPanelButton(*this, QStringLiteral("Hold"))) << diagnostics() << agentSays();
    ASSERT_TRUE(phone.waitForScreen(QStringLiteral("On hold"), qp::test::kSessionBound))
        << diagnostics() << agentSays();
    ASSERT_TRUE(clickPanelButton(*this, QStringLiteral("Resume"))) << diagnostics() << agentSays();
    ASSERT_TRUE(e2e::waitUntil(
        [&] {
            return e2e::probeItem(phone.screen(), QStringLiteral("displayLineStatus"))
                .text.startsWith(QStringLiteral("Connected"));
        },
        qp::test::kSessionBound))
        << diagnostics() << agentSays();
    // Sound flows again after the retrieve.
    EXPECT_TRUE(e2e::speakerPlays(pulse, 440, qp::test::kStepBound, &share))
        << share << diagnostics() << agentSays();

    key(QStringLiteral("Escape"));
    ASSERT_TRUE(agent.waitForEnd(qp::test::kSessionBound)) << diagnostics() << agentSays();
    const std::string agentText = agentSays();
    const QString agentOut = agent.output();
    // The agent heard the program's microphone, and saw the hold.
    EXPECT_EQ(agent.exitCode(), 0) << agentText;
    EXPECT_TRUE(agentOut.contains(QStringLiteral("HEARD %1").arg(kMicHz))) << agentText;
    EXPECT_TRUE(agentOut.contains(QStringLiteral("held"))) << agentText;
    EXPECT_TRUE(agentOut.contains(QStringLiteral("ended"))) << agentText;
    EXPECT_EQ(phone.stopServing(), 0) << diagnostics();
}

// Transfer, a number typed, Enter: the far end receives a REFER to that number and reports it done.
TEST_F(E2ePeers, BlindTransferReachesTheFarEndAsRefer) {
    qp::test::PrivatePulse pulse;
    const std::string pulseError = pulse.start(qp::test::PrivatePulse::speakerAndMicrophone(kMicHz));
    ASSERT_TRUE(pulseError.empty()) << pulseError;
    // The transfer holds the call first, then refers it.
    SippPeer far;
    ASSERT_TRUE(far.start(sippScenario("call/uas_hold_transfer.xml", {{"refer_check", "sip:205@"}})) &&
                far.waitListening())
        << far.errors();
    ASSERT_NO_FATAL_FAILURE(startPhone());
    ASSERT_TRUE(phone.waitForLog(QStringLiteral("VCE: Phone is now REGISTERED"), qp::test::kSessionBound))
        << diagnostics();
    ASSERT_NO_FATAL_FAILURE(dialAndConnect(*this, QStringLiteral("sip:300@127.0.0.1:%1").arg(far.port())));

    ASSERT_TRUE(clickPanelButton(*this, QStringLiteral("Transfer"))) << diagnostics();
    type(QStringLiteral("205"));
    ASSERT_TRUE(phone.waitForScreen(QStringLiteral("205"), qp::test::kStepBound)) << diagnostics();
    key(QStringLiteral("Return"));

    ASSERT_TRUE(e2e::waitUntil([&] { return far.messages().find("REFER sip:") != std::string::npos; },
                               qp::test::kSessionBound))
        << far.messages() << diagnostics();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("Refer-To: *<?sip:205@"))
                    .match(QString::fromStdString(far.messages()))
                    .hasMatch())
        << far.messages();
    // The transferred call ends here once the far end reports the transfer done.
    EXPECT_EQ(far.wait(qp::test::kSessionBound), 0) << far.errors() << far.messages() << diagnostics();
    EXPECT_EQ(phone.stopServing(), 0) << diagnostics();
}

// The far end transfers the call blind (REFER): the program places the new call on a free line without
// ringing, tells the transferor how it goes, and the user ends up talking to the new party.
TEST_F(E2ePeers, FarEndsBlindTransferLeavesTheUserWithTheNewParty) {
    qp::test::PrivatePulse pulse;
    const std::string pulseError = pulse.start(qp::test::PrivatePulse::speakerAndMicrophone(kMicHz));
    ASSERT_TRUE(pulseError.empty()) << pulseError;
    SippPeer target;
    ASSERT_TRUE(target.start(sippScenario("call/uas_answer_bye_in.xml")) && target.waitListening())
        << target.errors();
    SippPeer transferor;
    ASSERT_TRUE(transferor.start(sippScenario(
                    "call/uas_refer_transferor.xml",
                    {{"refer_to", "<sip:400@127.0.0.1:" + std::to_string(target.port()) + ">"}})) &&
                transferor.waitListening())
        << transferor.errors();
    ASSERT_NO_FATAL_FAILURE(startPhone());
    ASSERT_TRUE(phone.waitForLog(QStringLiteral("VCE: Phone is now REGISTERED"), qp::test::kSessionBound))
        << diagnostics();
    // The transferor refers the call as soon as it is answered: it may never show as connected here.
    ASSERT_NO_FATAL_FAILURE(dial(*this, QStringLiteral("sip:300@127.0.0.1:%1").arg(transferor.port())));

    // The transferor sees the new call answered and lets the transferred call go.
    EXPECT_EQ(transferor.wait(qp::test::kSessionBound), 0)
        << transferor.errors() << transferor.messages() << diagnostics();
    ASSERT_TRUE(phone.waitForLog(QStringLiteral("placed call to"), qp::test::kStepBound)) << diagnostics();
    ASSERT_TRUE(e2e::waitUntil(
        [&] {
            return e2e::probeItem(phone.screen(), QStringLiteral("displayLineStatus"))
                       .text.startsWith(QStringLiteral("Connected")) &&
                   phone.screen().contains(QStringLiteral("400"));
        },
        qp::test::kSessionBound))
        << diagnostics();
    EXPECT_FALSE(phone.log().contains(QStringLiteral("VCE: VCECall: ringing"))) << diagnostics();

    key(QStringLiteral("Escape"));
    EXPECT_EQ(target.wait(qp::test::kSessionBound), 0)
        << target.errors() << target.messages() << diagnostics();
    EXPECT_EQ(phone.stopServing(), 0) << diagnostics();
}

// The record key of a call rung in from outside and picked up, while the PBX lets the user control the
// recording of own calls. A PBX speaking API 1.10 records the call itself: the key asks it for the user's
// leg of the call, found by the tag the program gave the call (sent to the caller at the answer). An older
// PBX is asked within the call: an INFO with "Record: on", and "off" at the next press.
struct RecordRoad {
    const char* name;
    const char* serverVersion;
    bool throughApi;
};

struct E2eRecord : E2ePeers, ::testing::WithParamInterface<RecordRoad> {
    // The INFO requests the caller received whose headers hold `header` (each runs to its blank line).
    static int infosWith(const SippPeer& caller, const QString& header) {
        static const QRegularExpression info(QStringLiteral("\\nINFO sip:[^\\n]*\\n(?:[^\\r\\n]+\\r?\\n)*"));
        int n = 0;
        const QString all = QString::fromStdString(caller.messages());
        for (auto it = info.globalMatch(all); it.hasNext();)
            n += it.next().captured(0).contains(header) ? 1 : 0;
        return n;
    }
};

TEST_P(E2eRecord, RecordKeyReachesThePbx) {
    const RecordRoad& road = GetParam();
    api.login().serverVersion = QString::fromLatin1(road.serverVersion);
    api.state().users[QStringLiteral("101")].allowRecordings = true;
    ASSERT_NO_FATAL_FAILURE(startPhone());
    ASSERT_NO_FATAL_FAILURE(waitLoggedIn());
    // The full own record, which carries the right, is in once the display shows the profile.
    ASSERT_TRUE(e2e::waitForItem(phone, QStringLiteral("displayApiStatus"), QStringLiteral("Available"),
                                 qp::test::kSessionBound))
        << diagnostics();
    ASSERT_TRUE(phone.waitForLog(QStringLiteral("VCE: Phone is now REGISTERED"), qp::test::kSessionBound))
        << diagnostics();

    SippPeer caller;
    ASSERT_TRUE(e2e::ringIn(caller, sip, "call/uac_ring_until_answer.xml"))
        << caller.errors() << sip.messages();
    ASSERT_TRUE(e2e::clickPickUp(x.display(), phone)) << diagnostics();
    ASSERT_TRUE(e2e::waitUntil(
        [&] {
            return e2e::probeItem(phone.screen(), QStringLiteral("displayLineStatus"))
                .text.startsWith(QStringLiteral("Connected"));
        },
        qp::test::kSessionBound))
        << diagnostics() << caller.messages();
    // The call's tag, as the program tells the caller.
    static const QRegularExpression tagInfo(QStringLiteral("\\ntagqor=([0-9a-z]+)"));
    QString tag;
    ASSERT_TRUE(e2e::waitUntil(
        [&] {
            tag = tagInfo.match(QString::fromStdString(caller.messages())).captured(1);
            return !tag.isEmpty();
        },
        qp::test::kStepBound))
        << caller.messages();

    // The key follows the right while the call lasts: withdrawn, it shows off; given back, on.
    const auto ownRight = [&](bool allowed) {
        fakepbx::GenericMessage push;
        push.set_messageid(201);
        auto* info = push.mutable_myinfo();
        info->set_action(Updated);
        info->set_id(api.state().users[QStringLiteral("101")].id);
        info->set_allowcontrolownrecordings(allowed);
        api.pushToUser(QStringLiteral("101"), push);
    };
    const auto keyShows = [&](const QString& caption) {
        return e2e::waitUntil(
            [&] { return e2e::probeText(phone.screen(), QStringLiteral("FancyLabel"), caption).found; },
            qp::test::kStepBound);
    };
    ASSERT_TRUE(keyShows(QStringLiteral("Record"))) << diagnostics();
    ownRight(false);
    ASSERT_TRUE(keyShows(QStringLiteral("Record (off)"))) << diagnostics();
    ownRight(true);
    ASSERT_TRUE(keyShows(QStringLiteral("Record"))) << diagnostics();

    constexpr int kLeg = 77;
    if (road.throughApi) {
        // The PBX reports the user's leg of the call, with the call's tag.
        fakepbx::GenericMessage push;
        push.set_messageid(201);
        auto* info = push.mutable_myinfo();
        info->set_action(Updated);
        info->set_id(api.state().users[QStringLiteral("101")].id);
        auto* legs = info->mutable_connections();
        legs->set_action(Updated);
        auto* leg = legs->add_items();
        leg->set_action(Updated);
        leg->set_id(kLeg);
        leg->set_tagqor(tag.toStdString());
        api.pushToUser(QStringLiteral("101"), push);
        ASSERT_TRUE(
            phone.waitForLog(QStringLiteral("CLL: added [%1][%2]").arg(kLeg).arg(tag), qp::test::kStepBound))
            << diagnostics();
    }

    ASSERT_TRUE(clickPanelButton(*this, QStringLiteral("Record"))) << diagnostics();
    if (road.throughApi) {
        ASSERT_TRUE(e2e::waitUntil([&] { return !received(167).empty(); }, qp::test::kSessionBound))
            << diagnostics();
        const auto& control = received(167).front()->recordingcontrol();
        EXPECT_EQ(control.localconnectionid(), kLeg);
        EXPECT_EQ(control.recaction(), RecordingStart);
        EXPECT_TRUE(control.islocal());
        EXPECT_TRUE(control.has_folder() && control.folder().empty());
        EXPECT_EQ(infosWith(caller, QStringLiteral("Record:")), 0) << caller.messages();
    } else {
        ASSERT_TRUE(e2e::waitUntil([&] { return infosWith(caller, QStringLiteral("Record: on")) == 1; },
                                   qp::test::kSessionBound))
            << caller.messages() << diagnostics();
        ASSERT_TRUE(clickPanelButton(*this, QStringLiteral("Record"))) << diagnostics();
        ASSERT_TRUE(e2e::waitUntil([&] { return infosWith(caller, QStringLiteral("Record: off")) == 1; },
                                   qp::test::kSessionBound))
            << caller.messages() << diagnostics();
        EXPECT_TRUE(received(167).empty());
    }

    key(QStringLiteral("Escape"));
    EXPECT_EQ(caller.wait(qp::test::kSessionBound), 0)
        << caller.errors() << caller.messages() << diagnostics();
    EXPECT_EQ(phone.stopServing(), 0) << diagnostics();
}

INSTANTIATE_TEST_SUITE_P(Roads, E2eRecord,
                         ::testing::Values(RecordRoad{"ThroughTheApi", "1.10", true},
                                           RecordRoad{"WithinTheCall", "1.9", false}),
                         [](const ::testing::TestParamInfo<RecordRoad>& p) {
                             return std::string(p.param.name);
                         });

}  // namespace
