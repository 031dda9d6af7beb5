/*
 * Passes the accounts code's requests on to the PhoneEngine and puts up the related message boxes.
 * Restarts, window switches and the name change are forwarded directly, while the reports to
 * m_listener are queued on the main loop under the hub's guard and run after the caller has
 * returned. The questions to the user also return at once and give their answer later through
 * `done`. Where the network monitor, the preferences or the translator do not exist, the getters
 * give a neutral value instead.
 */
#include "app/accounts/HubAccountsHost.h"
#include "app/accounts/CertificateQuestion.h"

#include "app/core/CoreLog.h"
#include "app/core/InputCaps.h"
#include "app/core/MainLoop.h"
#include "app/core/PhoneEngine.h"
#include "app/core/Preferences.h"
#include "app/core/SIPEngineListener.h"
#include "app/core/TranslationManager.h"

#include <QMessageBox>
#include <QPushButton>
#include <chrono>

// Without a network monitor the kind is 0, which ProvManager::startProvisioning() takes as no
// network, so discovery does not start.
NetworkState HubAccountsHost::network() const {
    return m_hub.m_networkManager ? m_hub.m_networkManager->current() : NetworkState{0, QString(), {}, {}};
}

// Reads and clears in one step: with the flag set, the first call gives true and the next one
// false.
bool HubAccountsHost::takeFirstProvisioning() {
    const bool was = m_hub.m_bFirstProvisioning;
    m_hub.m_bFirstProvisioning = false;
    return was;
}

void HubAccountsHost::postReprovisionComplete(int mode) {
    PhoneEngine* hub = &m_hub;
    // The lambda holds the hub, not this host, and the hub's guard ties the wait to it. Here the
    // guard comes before the function; post() takes it after.
    m_hub.loop().postDelayed(std::chrono::milliseconds(100), m_hub.guard(), [hub, mode] {
        // Tested when the call runs, since the listener may have changed during the 100 ms.
        if (hub->m_listener)
            hub->m_listener->onReprovisionComplete(mode);
    });
}

void HubAccountsHost::restartWholeEngine(int mode) {
    m_hub.restartWholeEngine2(mode);
}

void HubAccountsHost::allowApiReconnect() {
    if (m_hub.qkAllowReconnect)
        m_hub.qkAllowReconnect();
}

void HubAccountsHost::reregister() {
    m_hub.reregisterByUser();
}

void HubAccountsHost::controlledRestart(int mode) {
    m_hub.controlledRestart(mode);
}

void HubAccountsHost::switchToStartupMode(bool startupScreen) {
    m_hub.switchToStartupMode(startupScreen);
}

void HubAccountsHost::profileInstalled() {
    PhoneEngine* hub = &m_hub;
    m_hub.loop().post(
        [hub] {
            if (hub->m_listener)
                hub->m_listener->onProvisioningProfileInstalled(QVariant());
        },
        m_hub.guard());
}

void HubAccountsHost::downloadedProfileInstalled(const QString& key) {
    PhoneEngine* hub = &m_hub;
    m_hub.loop().post(
        [hub, key] {
            if (hub->m_listener)
                hub->m_listener->onDownloadedProfileInstalled(key);
        },
        m_hub.guard());
}

void HubAccountsHost::accountNameChanged() {
    if (IMainView* view = m_hub.m_mainView.get())
        view->onQKAccountNameChanged();
}

void HubAccountsHost::openAccountsWindow() {
    m_hub.switchToAccountsWindow();
}

// Returns while the box is still open; `done` runs when the box closes. The box has no other owner
// and deletes itself after closing, so the answer is read inside the finished handler.
void HubAccountsHost::confirmCertificate(const certstore::Offer& offer, std::function<void(bool)> done) {
    QMessageBox* box = certificateQuestion(offer, [this](const QString& key) { return translate(key); });
    box->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(box, &QMessageBox::finished, box, [box, done](int) { done(isTrustAnswer(box)); });
    box->open();
}

void HubAccountsHost::confirmDiscoveredProfile(const QString& server, const QString& url,
                                               std::function<void(bool)> done) {
    QMessageBox* box =
        discoveredProfileQuestion(server, url, [this](const QString& key) { return translate(key); });
    box->setAttribute(Qt::WA_DeleteOnClose);
    // `done` gets true just when the clicked button is the box's Yes button; any other outcome
    // counts as a refusal.
    QObject::connect(box, &QMessageBox::finished, box,
                     [box, done](int) { done(box->clickedButton() == box->button(QMessageBox::Yes)); });
    box->open();
}

void HubAccountsHost::discoveredProfileFailed(const QString& server) {
    auto* box = new QMessageBox(
        QMessageBox::Warning, translate(QStringLiteral(".accounts")),
        QStringLiteral("%1\n\n%2").arg(translate(QStringLiteral(".pnp.failed")), server), QMessageBox::Ok);
    // Otherwise Qt guesses the format and could render a server text that looks like markup.
    box->setTextFormat(Qt::PlainText);
    box->button(QMessageBox::Ok)->setText(translate(QStringLiteral(".ok")));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

namespace {

// Shows a warning without blocking the caller; the box deletes itself once closed. The OK label is
// passed in because a free function cannot reach translate().
void warn(const QString& title, const QString& text, const QString& ok) {
    auto* box = new QMessageBox(QMessageBox::Warning, title, text, QMessageBox::Ok);
    box->setTextFormat(Qt::PlainText);
    box->button(QMessageBox::Ok)->setText(ok);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

}  // namespace

// Both values go in through one arg() call, so a source that contains "%2" is shown as it stands
// and not filled with the size.
void HubAccountsHost::accountFileTooLarge(const QString& source) {
    warn(translate(QStringLiteral(".accounts")),
         translate(QStringLiteral(".acc.toolarge")).arg(source, caps::shownSize(caps::kProvisioningFile)),
         translate(QStringLiteral(".ok")));
}

void HubAccountsHost::certificateFileTooLarge(const QString& fileName) {
    warn(translate(QStringLiteral(".accounts")),
         translate(QStringLiteral(".crt.toolarge")).arg(fileName, caps::shownSize(caps::kCertificateFile)),
         translate(QStringLiteral(".ok")));
}

// Without a translator the key itself is shown, for example ".ok" on the button.
QString HubAccountsHost::translate(const QString& key) const {
    return m_hub.m_translationManager ? m_hub.m_translationManager->translate(key) : key;
}

QString HubAccountsHost::userAgent() const {
    return m_hub.getMacUserAgent();
}

bool HubAccountsHost::apiFirst() const {
    return m_hub.m_prefs && m_hub.m_prefs->m_bUseKelvo();
}

// An empty string means that there are no preferences to ask.
QString HubAccountsHost::passwordKeySetting(bool tunnel) const {
    if (!m_hub.m_prefs)
        return QString();
    return tunnel ? m_hub.m_prefs->m_strTunnelPasswordKey() : m_hub.m_prefs->m_strSipPasswordKey();
}
