// The assembly around a real hub on a temporary data folder, without a sound server or a session bus: the
// hub's neighbours are filled, the API facade mirrors the current session into the hub's slot, and the lines
// reach the window side through their adapters (a line's button may go before its line).
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "app/accounts/SIPAccountsManager.h"
#include "app/core/ImageStore.h"
#include "app/core/PhoneEngine.h"
#include "app/kelvo/QKHub.h"
#include "app/kelvo/QKSession.h"
#include "app/kelvo/QKViews.h"
#include "app/lines/PhoneLineManager.h"
#include "app/lines/SIPSoundManager.h"
#include "app/lines/VCESipEngine.h"
#include "app/main/AppServices.h"
#include "app/main/UiLines.h"
#include "app/mainwindow/PhoneLineView.h"
#include "testing/FakeMainLoop.h"

namespace {

struct AppWiring : ::testing::Test {
    AppWiring() {
        qputenv("QORPHONE_DATA_DIR", dir.path().toUtf8());
        qputenv("PULSE_SERVER", "unix:/nonexistent");
        ImageStore::setFolder(QStringLiteral(QP_SOURCE_DIR "/resources/images"));
        hub.m_loop = &loop;
        hub.redirectStderr = nullptr;
        hub.init();
        services = std::make_unique<AppServices>(hub);
    }
    ~AppWiring() override {
        hub.shutdown();
        services.reset();
        ImageStore::setFolder(QString());
        qunsetenv("QORPHONE_DATA_DIR");
        qunsetenv("PULSE_SERVER");
    }
    void makeLines() {
        hub.m_sipEngine = hub.makeEngineBridge();
        hub.m_lineManager = hub.makeLineManager(PhoneLineManager::kLines);
    }

    QTemporaryDir dir;
    FakeMainLoop loop;
    PhoneEngine hub;
    std::unique_ptr<AppServices> services;
};

TEST_F(AppWiring, FillsTheHubsNeighbours) {
    EXPECT_EQ(hub.m_accountsManager, static_cast<IAccountsManager*>(&services->accounts()));
    EXPECT_EQ(hub.m_soundManager, static_cast<ISoundManager*>(&services->sound()));
    EXPECT_NE(QKHub::instance().fwProfileManager(), nullptr);
    EXPECT_NE(QKViewSlots::instance().lineManager, nullptr);
    EXPECT_NE(QKViewSlots::instance().voicemails, nullptr);
    ASSERT_NE(hub.m_fwProfileManager, nullptr);
    EXPECT_FALSE(hub.m_fwProfileManager->getFwProfileByType(1).isValid());  // no list from a PBX yet
    ASSERT_TRUE(hub.makeEngineBridge && hub.makeLineManager);
    makeLines();
    EXPECT_EQ(services->engineBridge(), hub.m_sipEngine.get());
    EXPECT_EQ(services->lineManager(), hub.m_lineManager.get());
    // No account: the engine does not start, and says so without failing.
    services->engineBridge()->configure();
    EXPECT_FALSE(services->engineBridge()->isStarted());
    EXPECT_FALSE(hub.canPerformSIP());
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

TEST_F(AppWiring, EachLineHasItsAdapterAndAButtonMayGoFirst) {
    makeLines();
    PhoneLineManager& lines = *services->lineManager();
    for (int i = 0; i < PhoneLineManager::kLines; ++i) {
        UiLine* ui = services->uiLine(lines.line(i));
        ASSERT_NE(ui, nullptr) << i;
        EXPECT_EQ(ui->lineIndex(), i);
        EXPECT_EQ(services->uiLine(static_cast<IUiLine*>(ui)), ui);
    }
    PhoneLine& second = *lines.line(1);
    UiLine& ui = *services->uiLine(&second);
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
    services->uiLineManager()->switchToConferenceLine();
    EXPECT_EQ(lines.currentIndex(), 0);
}

TEST_F(AppWiring, AudioRouteAndConferenceWithoutServerOrSession) {
    const SpeakerMode mode = services->uiAudio().getSpeakerMode();
    EXPECT_FALSE(mode.loudspeaker);
    EXPECT_FALSE(services->uiConference().hasPrivateConference());
    EXPECT_TRUE(services->uiConference().getPrivateConferenceNumber().isEmpty());
}

}  // namespace
