#include "app/core/PhoneEngine.h"

#include "app/core/CoreLog.h"
#include "app/core/DataFolder.h"
#include "app/core/MainLoop.h"
#include "app/core/Preferences.h"
#include "app/core/SIPEngineListener.h"
#include "app/core/Tools.h"
#include "app/core/TranslationManager.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QSysInfo>
#include <chrono>
#include <cstdio>

PhoneEngine* theEngine = nullptr;

namespace {
constexpr auto kKeepAliveInterval = std::chrono::seconds(30);
}

PhoneEngine::PhoneEngine()
    : m_prefs(std::make_unique<Preferences>()),
      m_translationManager(std::make_unique<TranslationManager>()),
      m_guard(std::make_unique<QObject>()) {
    m_listener = std::make_unique<SIPEngineListener>(*this);
    if (!theEngine)
        theEngine = this;
}

PhoneEngine::~PhoneEngine() {
    shutdown();
    if (theEngine == this)
        theEngine = nullptr;
}

MainLoop& PhoneEngine::loop() const {
    return m_loop ? *m_loop : MainLoop::instance();
}

void PhoneEngine::init() {
    m_hotKeyRef = false;
    m_strPendingURLNumber = QString();
    m_nPendingRestartMode = kNoPendingRestart;
    m_prefs->setMainLoop(&loop());
    m_prefs->setScheme = [this](int theme, bool redraw) { setScheme(theme, redraw); };
    m_prefs->onPreferencesChanged = [this](bool flag) {
        if (m_soundManager)
            m_soundManager->onPreferencesChanged(flag);
    };
    m_prefs->gdOnBackgroundImageChanged = [this] {
        if (m_display)
            m_display->gdOnBackgroundImageChanged();
    };

    m_fontArial12 = QFont(QStringLiteral("Arial"), 12);
    m_fontSystem12 = QFont();
    m_fontSystem12.setPointSize(12);
    m_schemeDark = COLORSCHEME::dark();
    m_schemeLight = COLORSCHEME::light();
    makeFixedImages();
    m_nStartTime = QDateTime::currentSecsSinceEpoch();
    createFolders();
    m_strOSName = QSysInfo::productType();
    m_strOSVersion = QSysInfo::productVersion();

    // The system log first: a settings file refused while loading is told there, not on a terminal nobody
    // reads.
    initLogfiles();
    if (!m_prefs->loadFromFile2(true))
        m_prefs->saveToFile();
    m_translationManager->languagePreference = [this] { return m_prefs->m_strLanguage(); };
    m_translationManager->init();
    if (importDeviceContacts)
        importDeviceContacts();

    m_strVersion = QStringLiteral("15.0.%1.0").arg(QStringLiteral("37002"));
    m_strAboutVersion = QStringLiteral("%1 %2").arg(
        m_translationManager->translate(QStringLiteral(".version")), tools::bundleVersion());
    m_strMacUserAgent = QStringLiteral("QorPhone for MAC %1").arg(tools::bundleVersion());
    m_strUserAgent = QStringLiteral("QorPhone for MAC %1").arg(m_strVersion);
    deleteVersion12();
    setScheme(m_prefs->m_nTheme(), true);

    // First fire now, then every 30 s.
    m_keepAliveTimer = true;
    keepAliveCallback();
}

void PhoneEngine::shutdown() {
    m_keepAliveTimer = false;
    if (m_systemActivity)
        m_systemActivity->setKeepAwake(false);
    // Drops every pending delayed step of the hub and of its listener.
    m_guard = std::make_unique<QObject>();
    m_listener = std::make_unique<SIPEngineListener>(*this);
    m_lineManager.reset();
    m_sipEngine.reset();
}

void PhoneEngine::createFolders() {
    m_strDocuments = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (m_strDocuments.isEmpty())
        m_strDocuments = QDir::homePath();
    m_strLastImportFolder = m_strDocuments;
    QString error;
    if (!DataFolder::ensure(&error))
        corelog::write(QStringLiteral("SYS: cannot create the data folder: %1").arg(error));
    // The paths are kept either way: the start goes on and every later write reports its own failure.
    m_strDataFolder = DataFolder::root();
    m_strUpdatesFolder = DataFolder::path(DataFolder::kUpdates);
    m_strProfilesFolder = DataFolder::path(DataFolder::kProfiles);
    m_strRecordingsFolder = DataFolder::path(DataFolder::kRecordings);
    m_strLogsFolder = DataFolder::path(DataFolder::kLogs);
    m_strCertificatesFolder = DataFolder::path(DataFolder::kCertificates);
    m_prefs->setDataFolder(m_strDataFolder);
    m_prefs->setLogsFolder(m_strLogsFolder);
}

void PhoneEngine::initLogfiles() {
    for (const QString& path :
         {m_prefs->getSipLogfileBk(), m_prefs->getAppLogfileBk(), m_prefs->getSysLogfileBk(),
          m_prefs->getTnlLogfileBk(), m_prefs->getAppLogfile()})
        QFile::remove(path);
    QFile::rename(m_prefs->getSipLogfile(), m_prefs->getSipLogfileBk());
    QFile::rename(m_prefs->getSysLogfile(), m_prefs->getSysLogfileBk());
    QFile::rename(m_prefs->getTnlLogfile(), m_prefs->getTnlLogfileBk());
    if (redirectStderr)
        redirectStderr(m_prefs->getSysLogfile());
}

void PhoneEngine::redirectStandardError(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    if (!std::freopen(native.constData(), "a+", stderr))
        return;
    // A file stream is fully buffered: keep it line by line so a crash or a kill loses no log line.
    std::setvbuf(stderr, nullptr, _IOLBF, 0);
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);  // SIP traffic goes to the logs too
}

void PhoneEngine::deleteVersion12() {
    // Nothing to remove on this platform: the application never deletes other programs.
}

void PhoneEngine::keepAliveCallback() {
    if (!m_keepAliveTimer)
        return;
    // No line manager yet (the first fire comes during init) counts as all lines free.
    const bool lineInUse = m_lineManager && !m_lineManager->isIdle(-1);
    if (m_systemActivity)
        m_systemActivity->setKeepAwake(lineInUse || m_prefs->m_bKeepAlive());
    loop().postDelayed(kKeepAliveInterval, m_guard.get(), [this] { keepAliveCallback(); });
}

void PhoneEngine::setAutoAnswer(bool on) {
    m_bAutoAnswer = on;
    corelog::write(
        QStringLiteral("SYS: auto answer %1").arg(on ? QStringLiteral("on") : QStringLiteral("off")));
}
