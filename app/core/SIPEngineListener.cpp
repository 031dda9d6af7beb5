#include "app/core/SIPEngineListener.h"

#include "app/core/CoreLog.h"
#include "app/core/MainLoop.h"
#include "app/core/PhoneEngine.h"
#include "app/core/TranslationManager.h"

#include <chrono>
#include <cmath>

SIPEngineListener::SIPEngineListener(PhoneEngine& hub) : m_hub(hub) {
    m_tmrRestartEngine = std::make_unique<ResetableTimer>(
        [this](const QVariant& data) { onTimedRestartWholeEngine2(data.toInt()); }, this, &hub.loop());
    m_tmrSessionCreate = std::make_unique<ResetableTimer>(
        [this](const QVariant& data) { onTimedSessionCreate2(data.value<RestartMode>()); }, this,
        &hub.loop());
}

SIPEngineListener::~SIPEngineListener() = default;

void SIPEngineListener::after(double seconds, std::function<void()> step) {
    const auto ms = std::chrono::milliseconds(std::lround(seconds * 1000.0));
    m_hub.loop().postDelayed(ms, this, std::move(step));
}

void SIPEngineListener::onTimedRestartWholeEngine2(int mode) {
    // Before the first session there is no session or running engine whose end needs time.
    const bool nothingToEnd = m_bFirstSession && !m_hub.m_session;
    if (m_hub.m_session)
        m_hub.m_session->release2(true);
    if (m_hub.m_sipEngine)
        m_hub.m_sipEngine->destroy();
    if (m_hub.m_lineManager)
        m_hub.m_lineManager->onAccountWillRestart();
    after(nothingToEnd ? 0.0 : 0.1, [this, mode] { onRestartWholeEngine(mode); });
}

void SIPEngineListener::onRestartWholeEngine(int mode) {
    IAccountsManager* accounts = m_hub.m_accountsManager;
    if (accounts)
        accounts->loadAccounts();
    if (m_hub.m_mainView)
        m_hub.m_mainView->onQKAccountNameChanged();
    if (accounts && accounts->hasActiveAccounts()) {
        accounts->launchReprovision(mode);
        // The accounts manager reports completion again when a re-provisioning it starts ends.
        after(0.1, [this, mode] { onReprovisionComplete(mode); });
        return;
    }
    if (m_hub.m_display) {
        const QString text = m_hub.m_translationManager ? m_hub.m_translationManager->translate(".msg.noaccs")
                                                        : QStringLiteral(".msg.noaccs");
        m_hub.m_display->gdOnQKConnectionStatusChanged(text, false, false);
    }
    corelog::write(QStringLiteral("ACC: No active accounts found, broadcasting PNP request"));
    if (accounts)
        accounts->startProvisioning();
}

void SIPEngineListener::onReprovisionComplete(int mode) {
    m_hub.qkSessionCreate2(false, mode);
}

void SIPEngineListener::onTimedSessionCreate2(const RestartMode& mode) {
    const bool first = m_bFirstSession;
    m_bFirstSession = false;
    IAccountsManager* accounts = m_hub.m_accountsManager;
    if (accounts && accounts->abbaStartSipEngine(mode.m_bFromRestart, mode.m_mode))
        after(first ? 0.0 : 0.1, [this] { startSIPEngine(); });
}

void SIPEngineListener::startSIPEngine() {
    if (m_hub.m_sipEngine)
        m_hub.m_sipEngine->configure();
}

void SIPEngineListener::onStartWholeEngine() {
    if (m_hub.m_networkManager)
        m_hub.m_networkManager->init();
}

void SIPEngineListener::onProvisioningProfileInstalled(const QVariant& profile) {
    if (m_hub.m_accountsWindow)
        m_hub.m_accountsWindow->onProvisioningProfileInstalled(profile);
}

void SIPEngineListener::onDownloadedProfileInstalled(const QVariant& profile) {
    if (m_hub.m_accountsWindow)
        m_hub.m_accountsWindow->onDownloadedProfileInstalled(profile);
    else
        m_hub.restartWholeEngine2(0);
}

void SIPEngineListener::abbaOnSIPRegistered() {
    if (m_hub.m_accountsManager)
        m_hub.m_accountsManager->saveSuccessfulNetwork();
}

void SIPEngineListener::onTimer() {
    m_hub.onTimer();
    after(0.4, [this] { onTimer(); });
}

void SIPEngineListener::onAppDidWake() {
    corelog::write(QStringLiteral("SYS: --------- handling machine did wake"));
    m_hub.m_bWakePending = false;
    m_hub.m_bAsleep = false;
    m_hub.m_bWaking = false;
    m_hub.m_bNetworkKnown = false;
    if (m_hub.m_networkManager)
        m_hub.m_networkManager->reset();
}

void SIPEngineListener::onAppIdleChanged() {
    m_hub.onAppIdleChanged();
}

void SIPEngineListener::onOutsideProfileReceived(const QString& path) {
    after(0.2, [this, path] {
        if (m_hub.m_accountsManager)
            m_hub.m_accountsManager->importFromDocuments(path);
    });
}

void SIPEngineListener::onOutsideCertificateReceived(const QString& path) {
    after(0.2, [this, path] {
        if (m_hub.m_accountsManager)
            m_hub.m_accountsManager->checkImportCertificate(path);
    });
}

void SIPEngineListener::refreshDefaultInputDevice(bool flag) {
    if (m_hub.m_soundManager)
        m_hub.m_soundManager->refreshDefaultInputDeviceEx(flag);
}

void SIPEngineListener::refreshDefaultOutputDevice(bool flag) {
    if (m_hub.m_soundManager)
        m_hub.m_soundManager->refreshDefaultOutputDeviceEx(flag);
}

void SIPEngineListener::appCopySel() {
    // No synthetic key press into another program: the X11 PRIMARY selection already holds what the user
    // selected there; it goes to the clipboard, where the display's paste finds it.
    if (m_hub.m_hotKey) {
        const QString selection = m_hub.m_hotKey->frontSelection();
        if (!selection.isEmpty() && m_hub.setClipboardText)
            m_hub.setClipboardText(selection);
    }
    m_hub.switchToPhoneView();
    if (m_hub.m_display)
        m_hub.m_display->gdOnPasteFromHotkey();
}
