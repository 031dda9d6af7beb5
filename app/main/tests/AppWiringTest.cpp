// The assembly around a real hub on a temporary data folder, without a sound server or a session bus: the
// hub's neighbours are filled, the API facade mirrors the current session into the hub's slot, and the lines
// reach the window side through their adapters (a line's button may go before its line).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include "app/core/CoreLog.h"
#include "app/core/ImageStore.h"
#include "app/core/tests/HubFakes.h"
#include "app/kelvo/QKHub.h"
#include "app/kelvo/QKSession.h"
#include "app/lines/OldSipCall.h"
#include "app/lines/PhoneLine.h"
#include "app/lines/PhoneLineManager.h"
#include "app/lines/SIPSoundManager.h"
#include "app/lines/VCECall.h"
#include "app/lines/VCESipEngine.h"
#include "app/main/UiLines.h"
#include "app/main/tests/AppHubFixture.h"
#include "app/mainwindow/CallKeyboardView.h"
#include "app/mainwindow/PhoneLineView.h"
#include "app/model/ModelServices.h"
#include "app/schema/GenericMessage.pb.h"
#include "app/tabs/StartupPresenceView.h"
#include "testing/Contrast.h"

namespace {

using AppWiring = AppHubFixture;

TEST_F(AppWiring, FillsTheHubsNeighbours) {
    EXPECT_EQ(hub.m_accountsManager, static_cast<IAccountsManager*>(&app->accounts()));
    EXPECT_EQ(hub.m_soundManager, static_cast<ISoundManager*>(&app->sound()));
    EXPECT_NE(QKHub::instance().fwProfileManager(), nullptr);
    EXPECT_NE(QKViewSlots::instance().lineManager, nullptr);
    EXPECT_NE(QKViewSlots::instance().voicemails, nullptr);
    ASSERT_NE(hub.m_fwProfileManager, nullptr);
    EXPECT_FALSE(hub.m_fwProfileManager->getFwProfileByType(1).isValid());  // no list from a PBX yet
    ASSERT_TRUE(hub.makeEngineBridge && hub.makeLineManager);
    makeLines();
    EXPECT_EQ(app->engineBridge(), hub.m_sipEngine.get());
    EXPECT_EQ(app->lineManager(), hub.m_lineManager.get());
    // No account: the engine does not start, and says so without failing.
    app->engineBridge()->configure();
    EXPECT_FALSE(app->engineBridge()->isStarted());
    EXPECT_FALSE(hub.canPerformSIP());
}

// The display's picture of the user's own status comes from the forwarding-profile manager through the hub
// (offline without a session); the hub's side of the manager used to give none, and the display fell back to
// the offline picture whatever the status.
TEST_F(AppWiring, TheHubGivesTheDisplayTheOwnStatussPicture) {
    ASSERT_NE(hub.m_fwProfileManager, nullptr);
    EXPECT_EQ(hub.m_fwProfileManager->getFwCurrentProfileImage(), "Disconected24x24@2x");
}

TEST_F(AppWiring, TheCurrentApiSessionFillsAndEmptiesTheHubsSlot) {
    EXPECT_FALSE(hub.m_session);
    auto* session = new QKSession();
    QKHub::instance().setCurrentSession(session);
    ASSERT_TRUE(hub.m_session);
    EXPECT_FALSE(hub.m_session->isLogged());
    EXPECT_FALSE(hub.qkHasQKSesssion());
    EXPECT_EQ(QKHub::instance().currentSession(), session);
    QKHub::instance().setCurrentSession(nullptr);
    EXPECT_FALSE(hub.m_session);
    delete session;
}

// A call's record key asks the hub's session at each press: refused without a logged-in session that grants
// the recording of own calls (none yet, or gone during the call), handed to the PBX's API while one does
// (here it fails on: no API session is connected behind the hub's slot).
TEST_F(AppWiring, ACallsRecordKeyFollowsTheHubsSession) {
    QStringList log;
    corelog::setSink([&](const QString& line) { log << line; });
    CallLog calls;
    FakeSession session(calls);
    OldSipCall record{CallRecordEnv{}};
    const std::shared_ptr<VCECall> call = VCECall::create({}, true, nullptr);
    call->setRecord(&record);
    const QString refused = QStringLiteral("VCE: WARNING: call recording disabled by PBX!");
    const QString throughApi = QStringLiteral("VCE: call record by Kelvo, op:1, FAILED");
    const struct Step {
        const char* what;
        bool withSession;
        bool logged;
        QString says;
    } steps[] = {
        {"no session", false, false, refused},
        {"logged in", true, true, throughApi},
        {"logged out", true, false, refused},
        {"gone", false, false, refused},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.withSession)
            hub.m_session.set(&session);
        else
            hub.m_session.clear();
        session.logged = step.logged;
        log.clear();
        EXPECT_FALSE(call->doToggleRecord());
        EXPECT_TRUE(log.contains(step.says)) << log.join(u'\n').toStdString();
    }
    call->destroy();
    corelog::setSink(nullptr);
}

// The in-call panel's record key follows the current API session while a call lasts, not only the call's own
// changes: it goes off when the session logs out or is lost, or when the own record withdraws the recording
// right, and comes on when a session logs in with the right or an update gives it back. Each case starts from
// a key the call's last change left right, showing the other state.
TEST_F(AppWiring, TheInCallRecordKeyFollowsTheSessionDuringTheCall) {
    makeLines();
    PhoneLine& line = *app->lineManager()->line(0);
    line.m_nVCECallStatus = 2;  // connected
    CallKeyboardView keys;
    QKHub& apiHub = QKHub::instance();
    QKSession* session = nullptr;
    const auto logIn = [&] {
        session = new QKSession();
        apiHub.setCurrentSession(session);
        session->onStreamStart();
    };
    const auto ownRecord = [&](bool allowed) {
        Kelvo::Notifications::GenericMessage msg;
        msg.set_messageid(201);
        msg.mutable_myinfo()->set_allowcontrolownrecordings(allowed);
        session->onGotMyExtensionInfo(msg, false);
    };
    const auto withRight = [&] {
        logIn();
        ownRecord(true);
    };
    const auto none = [] {};
    const struct Case {
        const char* what;
        std::function<void()> before;
        std::function<void()> change;
        bool keyOn;
    } cases[] = {
        {"logged in mid-call, with the right", none, withRight, true},
        {"first own record grants the right", logIn, [&] { ownRecord(true); }, true},
        {"update withdraws the right", withRight, [&] { ownRecord(false); }, false},
        {"update gives it back",
         [&] {
             withRight();
             ownRecord(false);
         },
         [&] { ownRecord(true); }, true},
        // As the stream's end does it: the session closes and goes at once.
        {"session lost", withRight,
         [&] {
             session->setStreamStarted(false);
             session->setStreamLost();
             session->onReqLoginTimeout(true);
         },
         false},
        // As a failed stream does it: the session stays current until its watchdog ends it.
        {"stream lost, session kept", withRight,
         [&] {
             session->setStreamStarted(false);
             session->setStreamLost();
         },
         false},
        {"logged out", withRight, [&] { session->release2(true); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.before();
        keys.onSIPCurrentLineStateChanged(app->uiLine(&line));
        ASSERT_EQ(keys.m_btnRecord->isEnabled(), !c.keyOn);
        c.change();
        EXPECT_EQ(keys.m_btnRecord->isEnabled(), c.keyOn);
        EXPECT_EQ(hub.qkCapCanManageRecordings(), c.keyOn);  // what a press finds
        if (QKSession* left = apiHub.currentSession())
            left->release2(true);
        ASSERT_EQ(apiHub.currentSession(), nullptr);
    }
}

TEST_F(AppWiring, EachLineHasItsAdapterAndAButtonMayGoFirst) {
    makeLines();
    PhoneLineManager& lines = *app->lineManager();
    for (int i = 0; i < PhoneLineManager::kLines; ++i) {
        UiLine* ui = app->uiLine(lines.line(i));
        ASSERT_NE(ui, nullptr) << i;
        EXPECT_EQ(ui->lineIndex(), i);
        EXPECT_EQ(app->uiLine(static_cast<IUiLine*>(ui)), ui);
    }
    PhoneLine& second = *lines.line(1);
    UiLine& ui = *app->uiLine(&second);
    second.m_nVCECallStatus = 6;
    second.m_callRemoteExt = QStringLiteral("205");
    second.m_bIsConferenceLine = true;
    EXPECT_EQ(ui.decodeCallState(), 6);
    EXPECT_EQ(ui.remoteExt(), QStringLiteral("205"));
    EXPECT_FALSE(ui.isBargeInLine());

    auto* button = new LineButton;
    ui.setButton(button);
    ASSERT_NE(second.m_button, nullptr);
    second.m_button->onHold(true);
    delete button;
    second.m_button->onIdle();  // the widget is gone: nothing happens
    ui.setButton(nullptr);
    EXPECT_EQ(second.m_button, nullptr);

    // Without an account no line opens, the conference line neither.
    app->uiLineManager()->switchToConferenceLine();
    EXPECT_EQ(lines.currentIndex(), 0);
}

// The line row shows the lines whichever is made first: each button is bound to its line both ways, and a
// call ringing on a background line shows on its button. Lines made anew take over the row.
TEST_F(AppWiring, TheLineRowIsBoundToTheLinesWhicheverComesFirst) {
    const auto expectBound = [this](const PhoneLineView& row, const char* order) {
        PhoneLineManager& lines = *app->lineManager();
        for (int i = 0; i < PhoneLineView::kLines; ++i) {
            EXPECT_EQ(row.buttons()[i]->line(), app->uiLine(lines.line(i))) << order << " line " << i + 1;
            EXPECT_NE(lines.line(i)->m_button, nullptr) << order << " line " << i + 1;
        }
        OldSipCall ringing{CallRecordEnv{}};
        ringing.m_nVCECallStatus = 4;
        ringing.m_remoteExt = QStringLiteral("300");
        lines.line(2)->onVCECallStateChanged(&ringing);
        EXPECT_EQ(row.buttons()[2]->bgStyle(), 6) << order;
        EXPECT_TRUE(row.buttons()[2]->toolTip().contains(QStringLiteral("300"))) << order;
    };
    {
        PhoneLineView row;
        makeLines();
        expectBound(row, "row first");
        makeLines();
        expectBound(row, "lines made anew");
    }
    hub.m_lineManager.reset();
    makeLines();
    PhoneLineView row;
    expectBound(row, "lines first");
}

TEST_F(AppWiring, ListPicturesFollowTheColourScheme) {
    struct Case {
        ModelImage role;
        const char* dark;
        const char* light;
    };
    const Case cases[] = {
        {ModelImage::ConfEdit, "edit", "edit_white"},
        {ModelImage::ConfJoin, "meeting", "meeting_white"},
        {ModelImage::ContactExtension, "contact_qor", "contact_qor_white"},
        {ModelImage::GroupCollapsed, "arrow_dn", "arrow_dn_white"},
        {ModelImage::ConfEnd, "ContactDrop", "ContactDrop"},  // the same picture in both schemes
        {ModelImage::SearchOutside, "contact_mobile_white", "contact_mobile_white"},
    };
    for (int scheme : {0, 1}) {
        hub.setScheme(scheme, false);
        for (const Case& c : cases) {
            const QString name = ModelServices::instance().imageName(c.role);
            EXPECT_EQ(name.toStdString(), scheme == 1 ? c.light : c.dark);
            EXPECT_FALSE(ImageStore::named(name).isNull()) << name.toStdString();
        }
    }
}

// The one-colour pictures of the lists show on the scheme's list background (242424 dark, FFFFFF light): the
// presence tab's group arrows were drawn white for the light scheme and vanished on its white list.
TEST_F(AppWiring, ListPicturesShowOnTheSchemesListBackground) {
    using testing_colours::luminance;
    const ModelImage roles[] = {ModelImage::GroupExpanded, ModelImage::GroupCollapsed, ModelImage::ConfAudio,
                                ModelImage::ConfEdit,      ModelImage::ConfDelete,     ModelImage::ConfJoin};
    for (int scheme : {0, 1}) {
        hub.setScheme(scheme, false);
        const double background = luminance(QColor(scheme == 1 ? 0xFFFFFF : 0x242424));
        for (ModelImage role : roles) {
            const QString name = ModelServices::instance().imageName(role);
            const QImage image = ImageStore::named(name).toImage().convertToFormat(QImage::Format_ARGB32);
            ASSERT_FALSE(image.isNull()) << name.toStdString();
            // The strongest contrast of any opaque pixel with the background: the stroke's own colour.
            double best = 1;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x) {
                    const QColor c = image.pixelColor(x, y);
                    if (c.alpha() < 200)
                        continue;
                    const double l = luminance(c);
                    best =
                        std::max(best, (std::max(l, background) + 0.05) / (std::min(l, background) + 0.05));
                }
            EXPECT_GE(best, 3.0) << name.toStdString() << " in scheme " << scheme;
        }
    }
}

TEST_F(AppWiring, AudioRouteAndConferenceWithoutServerOrSession) {
    // No sound server: the sound goes nowhere worn at the ear, so the Speaker button is not drawn pressed,
    // and it still has its caption.
    const SpeakerMode mode = app->uiAudio().getSpeakerMode();
    EXPECT_TRUE(mode.loudspeaker);
    EXPECT_FALSE(mode.text.isEmpty());
    EXPECT_FALSE(app->uiConference().hasPrivateConference());
    EXPECT_TRUE(app->uiConference().getPrivateConferenceNumber().isEmpty());
}
}  // namespace
