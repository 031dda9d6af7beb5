// What the desktop hands the application (links, files), dialling a pick, the transfer and divert modes, the
// hot key and the small services of the hub.
#include "app/core/CoreLog.h"
#include "app/core/DataFolder.h"
#include "app/core/LaunchCommand.h"
#include "app/core/MainLoop.h"
#include "app/core/PhoneEngine.h"
#include "app/core/Preferences.h"
#include "app/core/SIPEngineListener.h"
#include "app/core/Tools.h"

#include <QFileInfo>
#include <QUrl>
#include <chrono>
#include <cmath>
#include <future>

namespace {
// A thread other than the main one never waits longer than this for it.
constexpr auto kMaxCrossThreadWait = std::chrono::seconds(2);
}  // namespace

void PhoneEngine::UIPostEvent(std::function<void()> task, bool wait) {
    MainLoop& ml = loop();
    if (ml.isMainThread()) {
        if (wait && m_bWaitMainThread)
            task();
        else
            ml.post(std::move(task), m_guard.get());
        return;
    }
    if (!(wait && m_bWaitMainThread)) {
        ml.post(std::move(task), m_guard.get());
        return;
    }
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    ml.post(
        [task = std::move(task), done] {
            task();
            done->set_value();
        },
        m_guard.get());
    if (finished.wait_for(kMaxCrossThreadWait) != std::future_status::ready)
        corelog::write(QStringLiteral("SYS: main thread busy, not waiting any longer"));
}

void PhoneEngine::UIPostDelayedEvent(std::function<void()> task, double seconds) {
    const auto ms = std::chrono::milliseconds(std::lround(seconds * 1000.0));
    loop().postDelayed(ms, m_guard.get(), std::move(task));
}

void PhoneEngine::onOutsideNumberReceived(const QString& number) {
    // A link from any page or program only fills the dial field; the user decides to call.
    switchToPhoneView();
    if (m_display)
        m_display->gdOnOutsideNumber(number);
}

void PhoneEngine::onAppGotURLNumber(const QString& number) {
    // A link decoded to CR, LF or NUL would forge log lines and never be a number: refused unshown.
    if (tools::hasControlCharacter(number)) {
        corelog::write(QStringLiteral("APP: got URL number refused, it holds control characters"));
        return;
    }
    corelog::write(QStringLiteral("APP: got URL number [%1], first start:%2")
                       .arg(corelog::quoted(number))
                       .arg(int(m_bNetworkKnown)));
    switchToPhoneView();
    if (!isValidDialNumber(number))
        return;
    if (m_lineManager && !m_lineManager->isAvailableLines(true))
        return;
    if (canPerformSIP())
        UIPostEvent([this, number] { onOutsideNumberReceived(number); }, true);
    else if (!m_bNetworkKnown)
        m_strPendingURLNumber = number;
}

void PhoneEngine::onSIPRegistered() {
    if (!m_strPendingURLNumber.isNull()) {
        const QString number = m_strPendingURLNumber;
        m_strPendingURLNumber = QString();
        UIPostEvent([this, number] { onOutsideNumberReceived(number); }, true);
    }
    if (qkHasQKSesssion())
        m_session->onSIPRegistered();
    UIPostEvent([this] { m_listener->abbaOnSIPRegistered(); }, false);
}

bool PhoneEngine::onAppGotFile(const QString& path) {
    if (path.size() < 8 || !path.endsWith(QStringLiteral(".qorconfig")))
        return false;
    corelog::write(QStringLiteral("APP: application got qorconfig file [%1]").arg(path));
    UIPostEvent([this, path] { m_listener->onOutsideProfileReceived(path); }, true);
    return true;
}

bool PhoneEngine::onAppGotCertificate(const QString& path) {
    if (path.size() < 5 || !(path.endsWith(QStringLiteral(".crt")) || path.endsWith(QStringLiteral(".cer"))))
        return false;
    corelog::write(QStringLiteral("APP: application got certificate file [%1]").arg(path));
    UIPostEvent([this, path] { m_listener->onOutsideCertificateReceived(path); }, true);
    return true;
}

void PhoneEngine::UISendNumberAndMakeCall(const DialPick& pick) {
    if (pick.bActivateUI)
        switchToPhoneView();
    if (m_nTransferMode != 0 && m_nAttTransferLine == -1) {
        if (m_display)
            m_display->gdOnABPickedContact(pick, 0);
        if (m_soundManager)
            m_soundManager->dialtoneStop();
        return;
    }
    const bool allFree = !m_lineManager || m_lineManager->isIdle2(-1);
    if (m_lineManager)
        m_lineManager->openNewLineAndCall(pick.getBridgedNumber());
    if (m_display)
        m_display->gdOnABPickedContact(pick, allFree ? 0 : 0.4);
}

void PhoneEngine::UIEnterDivertCallMode(int line) {
    if (m_soundManager)
        m_soundManager->ringingStop();
    if (m_nTransferMode == 2)
        return;
    m_nTransferMode = 2;
    m_bTransferSent = false;
    m_nAttTransferLine = -1;
    if (m_lineManager)
        m_lineManager->UIEnterDivertCallMode(line);
}

void PhoneEngine::UIEnterTransferCallMode(int line, bool blind) {
    if (blind) {
        m_nTransferMode = 1;
        m_bTransferSent = false;
        m_nAttTransferLine = -1;
        if (m_lineManager)
            m_lineManager->UIEnterTransferCallMode(line, true);
        return;
    }
    if (m_nAttTransferLine == -1) {
        if (!m_lineManager || m_lineManager->openNewLineForAttendedTransfer(line) == -1)
            return;
        m_nTransferMode = 1;
        m_bTransferSent = false;
        m_nAttTransferLine = line;
        m_lineManager->UIEnterTransferCallMode(line, false);
        return;
    }
    m_nTransferMode = 0;
    m_bTransferSent = false;
    m_nAttTransferLine = -1;
    if (m_lineManager)
        m_lineManager->UIExitTransferCallMode(line, false);
}

void PhoneEngine::UIExitTransferCallMode(int line, bool keepHold) {
    m_nTransferMode = 0;
    m_bTransferSent = false;
    m_nAttTransferLine = -1;
    if (m_lineManager)
        m_lineManager->UIExitTransferCallMode(line, keepHold);
}

void PhoneEngine::UIClearTransferCallMode(int line, bool flag) {
    if (m_nAttTransferLine == -1 || (flag && m_nAttTransferLine == line)) {
        m_nTransferMode = 0;
        m_bTransferSent = false;
        m_nAttTransferLine = -1;
    }
}

void PhoneEngine::installHotKey() {
    uninstallHotKey();
    if (!m_prefs->m_bUseHotKey()) {
        corelog::write(QStringLiteral("APP: HotKey will not be installed, disabled by preferences"));
        return;
    }
    bool ok = false;
    int digit = m_prefs->m_strHotKey().toInt(&ok);
    if (!ok || digit < 1 || digit > 9)
        digit = 3;
    const int error = m_hotKey ? m_hotKey->install(digit) : -1;
    if (error != 0) {
        corelog::write(QStringLiteral("APP: Failed to install HotKey, error %1").arg(error));
        return;
    }
    m_hotKeyRef = true;
    corelog::write(QStringLiteral("APP: HotKey installed as CMD+%1").arg(digit));
}

void PhoneEngine::uninstallHotKey() {
    if (!m_hotKeyRef)
        return;
    if (m_hotKey)
        m_hotKey->uninstall();
    m_hotKeyRef = false;
    corelog::write(QStringLiteral("APP: HotKey uninstalled"));
}

void PhoneEngine::appCopySel() {
    UIPostDelayedEvent([this] { m_listener->appCopySel(); }, 0.1);
}

bool PhoneEngine::canPerformSIP() const {
    // With loopback alone only an account on this machine registers (a network change restarts the engine),
    // so a registered one may call there too.
    return m_sipEngine && m_sipEngine->defaultAccountRegistered() && m_networkManager &&
           (m_networkManager->hasNetwork() || m_networkManager->current().kind == 0);
}

bool PhoneEngine::canPlayOnPhone() const {
    return canPerformSIP() && qkHasQKSesssion() && m_lineManager && m_lineManager->isAvailableLines(false);
}

bool PhoneEngine::openChromeURL(const QString& address) {
    // Links come from the PBX: only web links, and never where the browser could read them as an option.
    const QUrl url(address, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
        url.host().isEmpty()) {
        corelog::write(QStringLiteral("APP: link not opened, not a web address"));
        return false;
    }
    if (!m_launcher)
        return false;
    QString chrome = m_launcher->findExecutable(QStringLiteral("google-chrome"));
    if (chrome.isEmpty())
        chrome = m_launcher->findExecutable(QStringLiteral("google-chrome-stable"));
    const QString text = url.toString(QUrl::FullyEncoded);
    if (chrome.isEmpty()) {
        m_launcher->openUrl(text);
        return false;
    }
    m_launcher->startDetached(chrome, {QStringLiteral("--"), text});
    return true;
}

namespace {
QString storedPath(const QString& folder, const QString& name, bool mustExist) {
    const std::optional<QString> path = DataFolder::childPath(folder, name);
    if (!path || (mustExist && !QFileInfo::exists(*path)))
        return QString();
    return *path;
}
}  // namespace

QString PhoneEngine::pathForRecordingsFile(const QString& name, bool mustExist) const {
    return storedPath(m_strRecordingsFolder, name, mustExist);
}

QString PhoneEngine::pathForProfileFile(const QString& name, bool mustExist) const {
    return storedPath(m_strProfilesFolder, name, mustExist);
}

QString PhoneEngine::pathForUpdateFile(const QString& name, bool mustExist) const {
    return storedPath(m_strUpdatesFolder, name, mustExist);
}

void PhoneEngine::onRequireUserAttentionForIncomingCall(IncomingCallInfo& call) {
    if (!m_prefs->m_bLaunchApp() || call.m_bAppLaunched || !call.m_bIsIncoming)
        return;
    const int status = call.m_nVCECallStatus;
    const bool now = m_prefs->m_nLaunchAppWhen() == 0 ? (status == 0 || status == 4) : status == 2;
    if (!now)
        return;
    call.m_bAppLaunched = true;
    const QString program = m_prefs->m_strLaunchAppPath();
    const QFileInfo info(program);
    if (program.isEmpty() || !info.isFile() || !info.isExecutable())
        return;
    const QString number = tools::stringIsValid(call.m_remoteExt) ? call.m_remoteExt : QString();
    const QString name = tools::stringIsValid(call.m_remoteName) ? call.m_remoteName : QString();
    const QStringList args = launchcommand::arguments(m_prefs->m_strLaunchAppParams(), number, name);
    if (m_launcher)
        m_launcher->startDetached(program, args);
}
