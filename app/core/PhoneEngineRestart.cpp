// The hub's side of the engine restart sequence and the UI tick (the steps themselves are the listener's).
#include "app/core/CoreLog.h"
#include "app/core/PhoneEngine.h"
#include "app/core/SIPEngineListener.h"
#include "app/core/TranslationManager.h"

namespace {
constexpr int kBusyTicks = 6;
}

void PhoneEngine::onNetworkChanged() {
    const NetworkState net = m_networkManager ? m_networkManager->current() : NetworkState();
    if (net.kind == 0)
        corelog::write(QStringLiteral("SYS: network is LOCALHOST: %1").arg(net.address));
    else
        corelog::write(QStringLiteral("SYS: network is: %1, %2, %3").arg(net.address, net.ssid, net.bssid));
    if (m_bAsleep)
        return;
    corelog::write(QStringLiteral("SYS: network changed, first %1").arg(int(m_bNetworkKnown)));
    if (!m_bNetworkKnown) {
        m_bNetworkKnown = true;
        const bool files = m_accountsManager && m_accountsManager->hasAccountFiles();
        if (!files) {
            if (m_mainView)
                m_mainView->promptNewAccount();
            m_strPendingURLNumber = QString();
        } else if (!m_accountsManager->hasActiveFileAccount()) {
            m_strPendingURLNumber = QString();
        }
    }
    restartWholeEngine2(0);
}

void PhoneEngine::restartWholeEngine2(int mode) {
    if (!m_lineManager || m_lineManager->isIdle(-1))
        m_listener->m_tmrRestartEngine->trigger(0.02, mode);
    else
        m_nPendingRestartMode = mode;
}

void PhoneEngine::reregisterByUser() {
    if (m_display) {
        const QString key = QStringLiteral(".msg.reregistering");
        m_display->gdShowNotice(m_translationManager ? m_translationManager->translate(key) : key);
    }
    if (qkAllowReconnect)
        qkAllowReconnect();
    restartWholeEngine2(0);
}

void PhoneEngine::controlledRestart(int mode) {
    if (m_nPendingRestartMode != kNoPendingRestart || m_listener->m_tmrRestartEngine->isTriggered())
        return;
    if (!m_lineManager || m_lineManager->isIdle2(-1))
        restartWholeEngine2(mode);
    else
        m_nPendingRestartMode = mode;
}

void PhoneEngine::qkSessionCreate2(bool fromRestart, int mode) {
    // A restart gives the session it ended a second to go; the first start has none to wait for.
    m_listener->m_tmrSessionCreate->trigger(m_listener->m_bFirstSession ? 0.1 : 1.0,
                                            QVariant::fromValue(RestartMode{fromRestart, mode}));
}

void PhoneEngine::onQKServerLoggedIn() {
    if (m_updatesWindow)
        m_updatesWindow->onUpdates();
    UIPostDelayedEvent([this] { m_listener->startSIPEngine(); }, 0.1);
}

void PhoneEngine::onTimer() {
    m_bTickParity = !m_bTickParity;
    if (m_nTicks % 3 == 0 && m_session)
        m_session->onTimer();
    for (IHubView* panel : {m_activeCallsView.get(), m_queueCallsView.get(), m_wallboardView.get()})
        if (panel)
            panel->onTimer();
    if (m_display)
        m_display->gdOnTimer();
    ++m_nTicks;
    if (m_nBusyTicks > 0 && --m_nBusyTicks == 0 && m_busyIndicator)
        m_busyIndicator->setBusy(false);
}

void PhoneEngine::triggerBusyIndicator() {
    if (m_bHidden)
        return;
    m_nBusyTicks = kBusyTicks;
    if (m_busyIndicator)
        m_busyIndicator->setBusy(true);
}
