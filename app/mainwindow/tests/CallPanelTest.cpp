#include "app/core/CoreLog.h"
#include "app/core/tests/HubFakes.h"
#include "app/mainwindow/CallKeyboardView.h"
#include "app/mainwindow/FancyButton.h"
#include "app/mainwindow/MwText.h"
#include "app/mainwindow/UiFrames.h"
#include "app/mainwindow/UiNotifications.h"
#include "app/mainwindow/tests/FakeLines.h"
#include "app/mainwindow/tests/MwFixture.h"

namespace {

class CallPanelTest : public MwTest {
protected:
    CallPanelTest() {
        corelog::setSink([](const QString&) {});
        panel.setLineManager(&manager);
        panel.setAudio(&audio);
        panel.setConferenceSession(&conference);
        panel.setHost(&host);
        hub.m_lineManager = std::make_unique<FakeLineManager>(hubLog);
        line.log = &lineLog;
    }
    ~CallPanelTest() override { corelog::setSink(nullptr); }

    // The enabled state of the eight function buttons as a string: hold, transfer, mute, speaker, attended
    // transfer, conference, record, keypad ("1" on, "0" off).
    QString enabledRow() const {
        QString s;
        for (FancyButton* b :
             {panel.m_btnHold, panel.m_btnBlindTransfer, panel.m_btnMute, panel.m_btnSpeaker,
              panel.m_btnAttTransfer, panel.m_btnConference, panel.m_btnRecord, panel.m_btnKeypad})
            s += b->isEnabled() ? '1' : '0';
        return s;
    }

    CallLog hubLog;
    QStringList lineLog;
    FakeUiLine line{1};
    FakeUiLineManager manager;
    FakeAudio audio;
    FakeConferenceSession conference;
    FakeHost host;
    CallKeyboardView panel;
};

TEST_F(CallPanelTest, ButtonsFollowTheCallStatusAndFlags) {
    FakeSession session(hubLog);
    hub.m_session.set(&session);
    struct Case {
        const char* name;
        int status;
        std::function<void(FakeUiLine&)> flags;
        int attLine;
        QString want;  // hold, transfer, mute, speaker, att, conference, record, keypad
    };
    auto none = [](FakeUiLine&) {};
    const Case cases[] = {
        {"no call", 0, none, -1, "00000000"},
        {"ended", 1, none, -1, "00000000"},
        {"connected", 2, none, -1, "11111111"},
        {"connected to PlayFile", 2, [](FakeUiLine& l) { l.remote = "PlayFile"; }, -1, "10110111"},
        {"connected to Barge In", 2, [](FakeUiLine& l) { l.remote = "Barge In"; }, -1, "10110111"},
        {"conference line", 2, [](FakeUiLine& l) { l.conference = true; }, -1, "10110111"},
        {"barge-in line", 2, [](FakeUiLine& l) { l.bargeIn = true; }, -1, "10110101"},
        {"connected during an attended transfer", 2, none, 3, "11110111"},
        {"dialing", 5, none, -1, "00010000"},
        {"held by us", 6, none, -1, "11011100"},
        {"held by us during an attended transfer", 6, none, 3, "11010100"},
        {"held by the remote party", 7, none, -1, "00010000"},
        {"intercom", 8, none, -1, "00010000"},
        {"ringing", 4, none, -1, "01011010"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeUiLine l(1);
        l.status = c.status;
        c.flags(l);
        hub.m_nAttTransferLine = c.attLine;
        panel.onSIPCurrentLineStateChanged(&l);
        EXPECT_EQ(enabledRow(), c.want);
        EXPECT_EQ(panel.ownerLine(), &l);
    }
    hub.m_session.clear();
}

TEST_F(CallPanelTest, RingingRolesAndTheirRestoration) {
    line.status = 4;
    panel.onSIPCurrentLineStateChanged(&line);
    const std::tuple<FancyButton*, const char*, const char*> ringing[] = {
        {panel.m_btnBlindTransfer, ".divert", "onBtnDivertToNumber:"},
        {panel.m_btnAttTransfer, ".voicemail", "onBtnDivertToVM:"},
        {panel.m_btnRecord, ".reject", "onBtnEndCall:"},
        {panel.m_btnEndCall, ".pickup", "onBtnAnswer:"},
    };
    for (auto [b, text, action] : ringing) {
        EXPECT_EQ(b->fullText(), mw::tr(text));
        EXPECT_EQ(b->actionName(), action);
    }
    EXPECT_EQ(panel.m_btnAttTransfer->image2(), hub.m_imgDivertvoicemail);
    EXPECT_EQ(panel.m_btnEndCall->bgStyle(), 6);
    panel.m_btnEndCall->click();
    panel.m_btnAttTransfer->click();
    panel.m_btnRecord->click();
    EXPECT_EQ(lineLog, QStringList({"line.answer", "line.divertToVoicemail", "line.drop"}));

    line.status = 2;
    panel.onSIPCurrentLineStateChanged(&line);
    const std::tuple<FancyButton*, const char*, const char*> normal[] = {
        {panel.m_btnBlindTransfer, ".transfer", "onBtnBlindTransfer:"},
        {panel.m_btnAttTransfer, ".atttransfer", "onBtnAttTransfer:"},
        {panel.m_btnRecord, ".record", "onBtnRecord:"},
        {panel.m_btnEndCall, ".end", "onBtnEndCall:"},
    };
    for (auto [b, text, action] : normal) {
        EXPECT_EQ(b->fullText(), mw::tr(text));
        EXPECT_EQ(b->actionName(), action);
    }
    EXPECT_EQ(panel.m_btnEndCall->bgStyle(), 2);
}

TEST_F(CallPanelTest, HoldMuteRecordAndSpeakerLooks) {
    FakeSession session(hubLog);
    hub.m_session.set(&session);
    line.status = 6;
    panel.onSIPCurrentLineStateChanged(&line);
    EXPECT_EQ(panel.m_btnHold->fullText(), mw::tr(".resume"));
    EXPECT_EQ(panel.m_btnHold->image2(), hub.m_imgResume1);

    struct Case {
        const char* name;
        int status;
        bool muted, recording, right;
        const char* muteText;
        NSImageHolderPtr PhoneEngine::*muteImage;
        int muteStyle;
        NSImageHolderPtr PhoneEngine::*recordImage;
        int recordStyle;
    };
    const Case cases[] = {
        {"plain call", 2, false, false, true, ".mute", &PhoneEngine::m_imgMuteOn, 1,
         &PhoneEngine::m_imgRecordingRed, 1},
        {"muted", 2, true, false, true, ".unmute", &PhoneEngine::m_imgMuteOff, 5,
         &PhoneEngine::m_imgRecordingRed, 1},
        {"muted with the button off", 7, true, false, true, ".mute", &PhoneEngine::m_imgMuteOn, 5,
         &PhoneEngine::m_imgRecordingRed, 1},
        {"recorded", 2, false, true, true, ".mute", &PhoneEngine::m_imgMuteOn, 1,
         &PhoneEngine::m_imgRecordingOn, 5},
        {"recorded without the right", 2, false, true, false, ".mute", &PhoneEngine::m_imgMuteOn, 1,
         &PhoneEngine::m_imgRecordingRed, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        line.status = c.status;
        line.muted = c.muted;
        line.recording = c.recording;
        session.logged = c.right;
        panel.onSIPCurrentLineStateChanged(&line);
        EXPECT_EQ(panel.m_btnMute->fullText(), mw::tr(c.muteText));
        EXPECT_EQ(panel.m_btnMute->image2(), hub.*c.muteImage);
        EXPECT_EQ(panel.m_btnMute->fgStyle(), c.muteStyle);
        EXPECT_EQ(panel.m_btnRecord->image2(), hub.*c.recordImage);
        EXPECT_EQ(panel.m_btnRecord->fgStyle(), c.recordStyle);
        EXPECT_EQ(panel.m_btnRecord->isEnabled(), c.status == 2 && c.right);
    }

    EXPECT_EQ(panel.m_btnSpeaker->fullText(), "Headset");
    EXPECT_EQ(panel.m_btnSpeaker->bgStyle(), 5);
    EXPECT_EQ(panel.m_btnSpeaker->image2(), hub.m_imgSpeaker2);
    audio.mode = {"Speaker", true};
    panel.onAudioDeviceChanged();
    EXPECT_EQ(panel.m_btnSpeaker->bgStyle(), 0);
    EXPECT_EQ(panel.m_btnSpeaker->image2(), hub.m_imgSpeaker);
    // A route without a name still gets a caption.
    audio.mode = {QString(), true};
    panel.onAudioDeviceChanged();
    EXPECT_EQ(panel.m_btnSpeaker->fullText(), mw::tr(".lb.audio.speaker"));
    hub.m_session.clear();
}

TEST_F(CallPanelTest, TransferButtonsDependOnTheAttendedTransfer) {
    line.status = 2;
    panel.onSIPCurrentLineStateChanged(&line);
    panel.m_btnBlindTransfer->click();
    EXPECT_EQ(hubLog.count("lines.UIEnterTransferCallMode hold=1"), 1);
    hub.m_nAttTransferLine = 3;
    panel.m_btnBlindTransfer->click();
    EXPECT_EQ(manager.calls, QStringList({"transferAttendedTo 1"}));
    panel.m_btnKeypad->click();
    panel.m_btnSpeaker->click();
    EXPECT_EQ(host.calls, QStringList({"switchToCallKeypad", "onDisplaySpeakerSettings"}));
}

TEST_F(CallPanelTest, ConferenceButton) {
    FakeSession session(hubLog);
    struct Case {
        const char* name;
        bool logged, inConference, has;
        QStringList lineCalls, managerCalls;
    };
    const Case cases[] = {
        {"no session: only the tab", false, false, false, {}, {}},
        {"first private conference",
         true,
         false,
         false,
         {"line.setPrivateConferenceNr *1234", "line.blindTransfer *1234"},
         {}},
        {"joins the existing one",
         true,
         false,
         true,
         {"line.blindTransfer *1234"},
         {"switchToConferenceLine"}},
        {"already in it", true, true, true, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lineLog.clear();
        manager.calls.clear();
        session.logged = c.logged;
        hub.m_session.set(&session);
        conference.inConference = c.inConference;
        conference.has = c.has;
        line.status = 2;
        panel.onSIPCurrentLineStateChanged(&line);
        panel.onBtnConference();
        EXPECT_EQ(lineLog, c.lineCalls);
        EXPECT_EQ(manager.calls, c.managerCalls);
    }
    hub.m_session.clear();
}

TEST_F(CallPanelTest, ConferenceNumberNoticeReevaluatesAndNoOwnerShowsTheIdleRow) {
    ui::Notifications::center().post(ui::kSessionHasConferenceNumber);
    EXPECT_EQ(enabledRow(), "00000000");
    EXPECT_EQ(panel.m_btnEndCall->fullText(), mw::tr(".end"));
    line.status = 2;
    manager.conferenceButton = false;
    panel.onSIPCurrentLineStateChanged(&line);
    EXPECT_FALSE(panel.m_btnConference->isEnabled());
    manager.conferenceButton = true;
    ui::Notifications::center().post(ui::kSessionHasConferenceNumber);
    EXPECT_TRUE(panel.m_btnConference->isEnabled());
}

TEST_F(CallPanelTest, LayoutIsTwoRowsOfFourAndAnEndRow) {
    panel.resize(280, 250);
    panel.show();
    // End row H/5 = 50, rows (H - 50)/2 = 100, columns W/4 = 70.
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(ui::frameBL(panel.buttons()[i]), QRectF(70 * (i % 4) + 1, 50 + 100 * (i / 4), 70, 100));
    }
    EXPECT_EQ(ui::frameBL(panel.m_btnEndCall), QRectF(1, 0, 280, 50));
    EXPECT_EQ(hub.m_recordStateView.object(), &panel);
}

}  // namespace
