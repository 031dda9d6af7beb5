// The hub's start, first show, idle, sleep and wake, quit and relaunch.
#include "app/core/CoreLog.h"
#include "app/core/PhoneEngine.h"
#include "app/core/Preferences.h"
#include "app/core/SIPEngineListener.h"

void PhoneEngine::onApplicationDidStart() {
    m_bHidden = false;
    m_nPendingRestartMode = kNoPendingRestart;
    if (m_accountsManager)
        m_accountsManager->init();
    if (m_layout && !m_layout->load())
        m_layout->save();
    if (m_soundManager)
        m_soundManager->init();
    initBusyIndicator();
    m_listener->onTimer();
}

void PhoneEngine::initBusyIndicator() {
    if (m_busyIndicator)
        m_busyIndicator->setBusy(false);
}

void PhoneEngine::onApplicationFirstShown() {
    if (m_bStartupLayout && m_mainView) {
        m_mainView->startupShowKeyboard(false, false);
        m_mainView->startupCreatePresenceView();
    }
    setScheme(m_prefs->m_nTheme(), true);
    if (makeEngineBridge)
        m_sipEngine = makeEngineBridge();
    if (makeLineManager)
        m_lineManager = makeLineManager(5);
    if (m_mainView)
        m_mainView->onQKAccountNameChanged();
    if (m_openedWindows)
        m_openedWindows->restoreWindows();
    UIPostDelayedEvent([this] { m_listener->onStartWholeEngine(); }, 0.1);
}

void PhoneEngine::quitApp(bool relaunch) {
    if (!m_bRelaunch)
        m_bRelaunch = relaunch;
    if (closeMainWindow)
        closeMainWindow();
}

void PhoneEngine::onAppWillTerminate() {
    corelog::write(QStringLiteral("APP: App will terminate"));
    if (m_sipEngine)
        m_sipEngine->destroy();
    if (m_chatWindows)
        m_chatWindows->closeAllChatWindows();
    if (m_openedWindows) {
        m_openedWindows->updateAll();
        m_openedWindows->onAppWillTerminate();
    }
    if (m_layout)
        m_layout->save();
    m_prefs->saveToFile();
    m_keepAliveTimer = false;
    if (m_systemActivity)
        m_systemActivity->setKeepAwake(false);
    if (!m_strDownloadedUpdate.isEmpty() && openFile)
        openFile(m_strDownloadedUpdate);
}

void PhoneEngine::onApplicationWillTerminate() {
    if (!m_bRelaunch)
        return;
    m_bRelaunch = false;
    if (!m_strExePath.isEmpty() && m_launcher)
        m_launcher->startDetached(m_strExePath, {});
}

void PhoneEngine::onAppWillSleep() {
    corelog::write(QStringLiteral("APP: -------------- App will sleep"));
    m_bAsleep = true;
    m_bWaking = true;
    if (m_lineManager)
        m_lineManager->dropAllLines();
    if (m_sipEngine)
        m_sipEngine->vceUnregister();
    if (m_session)
        m_session->release2(true);
}

void PhoneEngine::onAppDidWake() {
    corelog::write(QStringLiteral("APP: -------------- App did wake"));
    m_bWaking = true;
    m_bIdle = false;
    if (m_bWakePending)
        return;
    m_bWakePending = true;
    UIPostDelayedEvent([this] { m_listener->onAppDidWake(); }, 2.0);
}

void PhoneEngine::onAppDidHide() {
    m_bHidden = true;
    m_nBusyTicks = 0;
    if (m_busyIndicator)
        m_busyIndicator->setBusy(false);
}

void PhoneEngine::onAppDidUnhide() {
    m_bHidden = false;
}

void PhoneEngine::onAppDidIdle() {
    if (!m_lineManager || m_lineManager->isIdle2(-1))
        m_bIdle = true;
    if (m_session && m_session->idleTimeout() != 0)
        UIPostDelayedEvent([this] { m_listener->onAppIdleChanged(); }, 0.1);
}

void PhoneEngine::onAppDidUnidle() {
    m_bIdle = false;
    UIPostDelayedEvent([this] { m_listener->onAppIdleChanged(); }, 0.1);
}

void PhoneEngine::onAppIdleChanged() {
    if (!qkHasQKSesssion() || !m_fwProfileManager)
        return;
    if (m_bIdle)
        m_fwProfileManager->onEnterIdle();
    else
        m_fwProfileManager->onExitIdle();
}
