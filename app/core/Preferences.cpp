/*
 * Holds the application's settings in memory and carries them to and from one property list file.
 * A load reads the file into a map, fromDictionary() copies it over the current values,
 * validateParams() corrects what is out of range, and a delayed call tells the listener. A save
 * writes toDictionary() and then goes through that same load, so memory ends up with the values as
 * read back and corrected. The defaults must be in place before the first load, which the
 * constructor sees to. One process-wide flag limits the import check to the first successful read.
 */
#include "app/core/Preferences.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>

#include "app/core/CoreLog.h"
#include "app/core/DataFolder.h"
#include "app/core/MainLoop.h"
#include "app/core/PList.h"
#include "app/core/Tools.h"
#include "app/core/ToolsData.h"

// The null slot must stay last, as the search below stops at it, and entry 0 must stay first, as
// it replaces whatever name is rejected.
const char* const sndfiles[] = {"",      "Default", "Bobby", "Daisy",   "Dong",    "Harp",
                                "Pling", "Sparkle", "Swish", "Teeting", "Twinkle", nullptr};

// The comparison is case-sensitive: "Harp" comes back as it is, while "harp" runs to the end of
// the table and gives entry 0.
QString prefsValidateSndFile(const QString& name) {
    if (tools::stringIsValid(name)) {
        for (int i = 0; sndfiles[i]; ++i) {
            if (name == QLatin1String(sndfiles[i])) {
                return name;
            }
        }
    }
    return QString::fromLatin1(sndfiles[0]);
}

namespace {

const QString kSettingsFile = QStringLiteral("settings.xml");
const QString kV12ImportKey = QStringLiteral("pref.v12import");
// Shared by all Preferences objects of the process, hence the atomic exchange in loadFromFile2().
std::atomic<bool> g_v12Checked{false};

}  // namespace

// fromDictionary() falls back on current values, so the defaults have to be set before anything is
// loaded.
Preferences::Preferences() : m_guard(std::make_unique<QObject>()) {
    clear();
}

Preferences::~Preferences() = default;

void Preferences::resetProcessStateForTest() {
    g_v12Checked = false;
}

// Changes memory only: the file stays as it is until saveToFile(), no listener is told, and the
// folders, the loop and the hooks are kept.
void Preferences::clear() {
    m_firstRTP_ = 40000;
    m_localPort_ = 0;
    setM_strMicAudioDriverUID(QString());
    setM_strRingingAudioDriverUID(QString());
    setM_strSpeakerAudioDriverUID(QString());
    setM_strVideoCapture(QString());
    m_nMicLevel_ = 1.0f;
    m_nSoundsLevel_ = 1.0f;
    m_nVoiceLevel_ = 1.0f;
    m_nRingLevel_ = 0.25f;
    m_bKeepAlive_ = false;
    m_bUseVideo_ = true;
    m_bAutoSendVideo_ = true;
    m_bAcceptVideoReinviteAnyway_ = true;
    // This has to be a name in sndfiles, or the next validateParams() would replace the default
    // itself.
    setM_strSndIncomingChat(QStringLiteral("Default"));
    setM_strLanguage(QString());
    m_bChatShowDate_ = true;
    m_bChatShowHistory_ = false;
    m_nTheme_ = 0;
    setM_strChromePath(QString());
    m_bStealFocus_ = false;
    m_bLaunchApp_ = false;
    setM_strLaunchAppPath(QString());
    setM_strLaunchAppParams(QStringLiteral("-n --args %CallerNumber% %CallerDisplayName%"));
    m_nLaunchAppWhen_ = 0;
    m_bOpenChatWindow_ = false;
    setM_strBackgroundImage(QString());
    m_bUseHotKey_ = true;
    setM_strHotKey(QStringLiteral("3"));
    setM_strSipPasswordKey(QString());
    setM_strTunnelPasswordKey(QString());
    m_bswShowRingingExternalCalls_ = true;
    m_bswShowParkedCalls_ = true;
    m_bswShowExternalConnectedCalls_ = true;
    m_bswShowInternalConnectedCalls_ = true;
    m_bswShowIVRCalls_ = true;
    m_bswShowQueueCalls_ = true;
    m_bswShowUnregisteredExtensions_ = false;
    m_bswShowGroupHeaders_ = true;
    m_nswSortPresenceBy_ = 0;
    // validateParams() falls back on the same 5 for a negative mode; keep the two in step.
    m_nswViewMode_ = 5;
    m_bwpShowMaxTime_ = false;
    // These last three are not in toDictionary(), so no load restores them from the file. Only the
    // first successful read can raise m_bNeedV12Import_, so clearing it after that read leaves it
    // down for the rest of the process.
    m_bUseSIP_ = true;
    m_bUseKelvo_ = false;
    m_bNeedV12Import_ = false;
}

// Copies values without checking their ranges; the caller runs validateParams() afterwards. A new
// setting needs its key both here and in toDictionary(), because loadFromFile2() asks the reader
// only for the keys that map lists.
void Preferences::fromDictionary(const QVariantMap& d) {
    const QString empty = tools::emptyString();
    // A missing device key empties its setting; every other missing key keeps the current value.
    m_firstRTP_ = intFromDictionary(d, "pref.firstRTP", m_firstRTP_);
    m_localPort_ = intFromDictionary(d, "pref.localPort", m_localPort_);
    setM_strMicAudioDriverUID(stringFromDictionary(d, "pref.microphoneuid", empty));
    setM_strRingingAudioDriverUID(stringFromDictionary(d, "pref.ringinguid", empty));
    setM_strSpeakerAudioDriverUID(stringFromDictionary(d, "pref.speakeruid", empty));
    setM_strVideoCapture(stringFromDictionary(d, "pref.videocap", empty));
    m_nMicLevel_ = floatFromDictionary(d, "pref.micLevel2", m_nMicLevel_);
    m_nSoundsLevel_ = floatFromDictionary(d, "pref.sndLevel", m_nSoundsLevel_);
    m_nVoiceLevel_ = floatFromDictionary(d, "pref.voiceLevel2", m_nVoiceLevel_);
    m_nRingLevel_ = floatFromDictionary(d, "pref.ringLevel2", m_nRingLevel_);
    m_bKeepAlive_ = boolFromDictionary(d, "pref.keepAlive", m_bKeepAlive_);
    m_bUseVideo_ = boolFromDictionary(d, "pref.useVideo", m_bUseVideo_);
    m_bAutoSendVideo_ = boolFromDictionary(d, "pref.autosendVideo", m_bAutoSendVideo_);
    m_bAcceptVideoReinviteAnyway_ =
        boolFromDictionary(d, "pref.acceptVideoRI", m_bAcceptVideoReinviteAnyway_);
    setM_strSndIncomingChat(stringFromDictionary(d, "pref.sndIncChat", m_strSndIncomingChat()));
    setM_strLanguage(stringFromDictionary(d, "pref.language", m_strLanguage()));
    m_bChatShowDate_ = boolFromDictionary(d, "pref.chatDate", m_bChatShowDate_);
    m_bChatShowHistory_ = boolFromDictionary(d, "pref.chatHistory", m_bChatShowHistory_);
    m_nTheme_ = intFromDictionary(d, "pref.theme", m_nTheme_);
    setM_strChromePath(stringFromDictionary(d, "pref.chrome", m_strChromePath()));
    m_bStealFocus_ = boolFromDictionary(d, "pref.stealFocus", m_bStealFocus_);
    m_bLaunchApp_ = boolFromDictionary(d, "pref.launchApp", m_bLaunchApp_);
    setM_strLaunchAppPath(stringFromDictionary(d, "pref.appPath", m_strLaunchAppPath()));
    setM_strLaunchAppParams(stringFromDictionary(d, "pref.appParams2", m_strLaunchAppParams()));
    m_nLaunchAppWhen_ = intFromDictionary(d, "pref.appWhen", m_nLaunchAppWhen_);
    m_bOpenChatWindow_ = boolFromDictionary(d, "pref.openChatWnd", m_bOpenChatWindow_);
    setM_strBackgroundImage(stringFromDictionary(d, "pref.bkgImage", m_strBackgroundImage()));
    m_bUseHotKey_ = boolFromDictionary(d, "pref.useHotKey", m_bUseHotKey_);
    setM_strHotKey(stringFromDictionary(d, "pref.HotKeyCmd", m_strHotKey()));
    // toDictionary() leaves an empty password key out, so a missing one has to read back as empty.
    // Falling back on the current value would hold on to a key that the file no longer has.
    setM_strSipPasswordKey(stringFromDictionary(d, "pref.sipPasswordKey", empty));
    setM_strTunnelPasswordKey(stringFromDictionary(d, "pref.tunnelPasswordKey", empty));
    m_bswShowRingingExternalCalls_ =
        boolFromDictionary(d, "pref.bswShowRingingExternalCalls", m_bswShowRingingExternalCalls_);
    m_bswShowParkedCalls_ = boolFromDictionary(d, "pref.bswShowParkedCalls", m_bswShowParkedCalls_);
    m_bswShowExternalConnectedCalls_ =
        boolFromDictionary(d, "pref.bswShowExternalConnectedCalls", m_bswShowExternalConnectedCalls_);
    m_bswShowInternalConnectedCalls_ =
        boolFromDictionary(d, "pref.bswShowInternalConnectedCalls", m_bswShowInternalConnectedCalls_);
    m_bswShowIVRCalls_ = boolFromDictionary(d, "pref.bswShowIVRCalls", m_bswShowIVRCalls_);
    m_bswShowQueueCalls_ = boolFromDictionary(d, "pref.bswShowQueueCalls", m_bswShowQueueCalls_);
    m_bswShowUnregisteredExtensions_ =
        boolFromDictionary(d, "pref.bswShowUnregisteredExtensions", m_bswShowUnregisteredExtensions_);
    m_bswShowGroupHeaders_ = boolFromDictionary(d, "pref.bswShowGroupHeaders", m_bswShowGroupHeaders_);
    m_nswSortPresenceBy_ = intFromDictionary(d, "pref.nswSortPresenceBy", m_nswSortPresenceBy_);
    m_nswViewMode_ = intFromDictionary(d, "pref.nswViewMode", m_nswViewMode_);
    m_bwpShowMaxTime_ = boolFromDictionary(d, "pref.bwpShowMaxTime", m_bwpShowMaxTime_);
}

// Besides being what a save writes, the keys of this map are the list of items a load looks for.
QVariantMap Preferences::toDictionary() const {
    // Numbers are widened to one type each, int to qlonglong and float to double, so a ring level
    // of 0.25f goes out as the double 0.25.
    auto i = [](int v) { return QVariant(qlonglong(v)); };
    auto f = [](float v) { return QVariant(double(v)); };
    auto b = [](bool v) { return QVariant(v); };
    QVariantMap d{
        {"pref.firstRTP", i(m_firstRTP_)},
        {"pref.localPort", i(m_localPort_)},
        {"pref.microphoneuid", m_strMicAudioDriverUID()},
        {"pref.ringinguid", m_strRingingAudioDriverUID()},
        {"pref.speakeruid", m_strSpeakerAudioDriverUID()},
        {"pref.videocap", m_strVideoCapture()},
        {"pref.micLevel2", f(m_nMicLevel_)},
        {"pref.sndLevel", f(m_nSoundsLevel_)},
        {"pref.voiceLevel2", f(m_nVoiceLevel_)},
        {"pref.ringLevel2", f(m_nRingLevel_)},
        {"pref.keepAlive", b(m_bKeepAlive_)},
        {"pref.useVideo", b(m_bUseVideo_)},
        {"pref.autosendVideo", b(m_bAutoSendVideo_)},
        {"pref.acceptVideoRI", b(m_bAcceptVideoReinviteAnyway_)},
        {"pref.sndIncChat", m_strSndIncomingChat()},
        {"pref.language", m_strLanguage()},
        {"pref.chatDate", b(m_bChatShowDate_)},
        {"pref.chatHistory", b(m_bChatShowHistory_)},
        {"pref.theme", i(m_nTheme_)},
        {"pref.chrome", m_strChromePath()},
        {"pref.stealFocus", b(m_bStealFocus_)},
        {"pref.launchApp", b(m_bLaunchApp_)},
        {"pref.appPath", m_strLaunchAppPath()},
        {"pref.appParams2", m_strLaunchAppParams()},
        {"pref.appWhen", i(m_nLaunchAppWhen_)},
        {"pref.openChatWnd", b(m_bOpenChatWindow_)},
        {"pref.bkgImage", m_strBackgroundImage()},
        {"pref.useHotKey", b(m_bUseHotKey_)},
        {"pref.HotKeyCmd", m_strHotKey()},
        {"pref.bswShowRingingExternalCalls", b(m_bswShowRingingExternalCalls_)},
        {"pref.bswShowParkedCalls", b(m_bswShowParkedCalls_)},
        {"pref.bswShowExternalConnectedCalls", b(m_bswShowExternalConnectedCalls_)},
        {"pref.bswShowInternalConnectedCalls", b(m_bswShowInternalConnectedCalls_)},
        {"pref.bswShowIVRCalls", b(m_bswShowIVRCalls_)},
        {"pref.bswShowQueueCalls", b(m_bswShowQueueCalls_)},
        {"pref.bswShowUnregisteredExtensions", b(m_bswShowUnregisteredExtensions_)},
        {"pref.bswShowGroupHeaders", b(m_bswShowGroupHeaders_)},
        {"pref.nswSortPresenceBy", i(m_nswSortPresenceBy_)},
        {"pref.nswViewMode", i(m_nswViewMode_)},
        {"pref.bwpShowMaxTime", b(m_bwpShowMaxTime_)},
    };
    if (!m_strSipPasswordKey().isEmpty())
        d.insert("pref.sipPasswordKey", m_strSipPasswordKey());
    if (!m_strTunnelPasswordKey().isEmpty())
        d.insert("pref.tunnelPasswordKey", m_strTunnelPasswordKey());
    return d;
}

// Nothing is moved or reloaded: the new folder counts from the next load or save, so set it before
// the first load.
void Preferences::setDataFolder(const QString& path) {
    m_dataFolder = path;
}

void Preferences::setLogsFolder(const QString& path) {
    m_logsFolder = path;
}

// Worked out afresh on each call, so a load and a later save use different files if the folder is
// changed between them.
QString Preferences::settingsPath() const {
    const QString folder = m_dataFolder.isEmpty() ? DataFolder::root() : m_dataFolder;
    return folder + QLatin1Char('/') + kSettingsFile;
}

// Does not follow setDataFolder(): with only the data folder set, the logs still go to the folder
// DataFolder gives.
QString Preferences::logsFolder() const {
    return m_logsFolder.isEmpty() ? DataFolder::path(DataFolder::kLogs) : m_logsFolder;
}

bool Preferences::loadFromFile2(bool notify) {
    const QString path = settingsPath();
    // With no file yet, the current values stay, no notification is queued, and the import check
    // is left for a later read.
    if (!QFileInfo::exists(path)) {
        return false;
    }
    // Only the items fromDictionary() looks up are kept: a file's others are read, but build nothing.
    QStringList keys = toDictionary().keys();
    // These three have to be added by hand: the password keys are absent from the map while they
    // are empty, and the import key is never in it. Without them the reader would skip the items
    // even when the file has them.
    keys << QStringLiteral("pref.sipPasswordKey") << QStringLiteral("pref.tunnelPasswordKey")
         << kV12ImportKey;
    QVariant root;
    QString error;
    const bool read = plist::readFile(path, keys, &root, &error);
    if (!read || root.typeId() != QMetaType::QVariantMap) {
        // The defaults are about to be written over it: keep the user's file for recovery, moved aside as an
        // unreadable profile is (a copy would write up to the size cap again, only for it to be replaced).
        const QString keep = path + QStringLiteral(".unreadable");
        // QFile::rename() refuses to replace an existing file, so an earlier kept file has to go
        // first. Only the latest unreadable file is therefore kept.
        QFile::remove(keep);
        const bool kept = QFile::rename(path, keep);
        // When the file was parsed but its root is of another type, the reader has no error to
        // report, so the reason is given here. A failed rename only drops the "kept as" part; the
        // load returns false either way.
        corelog::write(QStringLiteral("SYS: settings file [%1] unreadable (%2)%3")
                           .arg(path, read ? QStringLiteral("root is not a dictionary") : error,
                                kept ? QStringLiteral(", kept as [%1]").arg(keep) : QString()));
        return false;
    }
    const QVariantMap dict = root.toMap();
    // exchange() returns the old value, so just one read per process gets in here, even with
    // several objects. Failed reads have returned above and do not use up the check.
    if (!g_v12Checked.exchange(true)) {
        m_bNeedV12Import_ = !dict.contains(kV12ImportKey);
    }
    // The raw values go in first and are corrected next, so a listener called later sees only
    // corrected ones. Corrections stay in memory until the next save.
    fromDictionary(dict);
    validateParams();
    if (notify) {
        MainLoop* loop = m_loop ? m_loop : &MainLoop::instance();
        // The lambda uses this object, so m_guard is passed as the owner to drop the call if the
        // object dies first. Calls are not merged: two saves within 200 ms notify twice.
        loop->postDelayed(std::chrono::milliseconds(200), m_guard.get(), [this] { notifyListeners(); });
    }
    return true;
}

// The result tells of the write alone, not of the reload. Values are written unchecked and
// corrected on the way back: a first RTP port of 70000 goes to the file as it is, and memory then
// holds 40000.
bool Preferences::saveToFile() {
    QString error;
    if (!plist::saveFile(settingsPath(), toDictionary(), &error)) {
        // After a failed write the settings in memory stay as the caller set them, with no reload
        // and no notification.
        corelog::write(QStringLiteral("SYS: cannot save settings [%1]: %2").arg(settingsPath(), error));
        return false;
    }
    loadFromFile2(true);
    return true;
}

bool Preferences::validateParams() {
    bool corrected = false;
    if (m_firstRTP_ < 40000 || m_firstRTP_ > 65400) {
        m_firstRTP_ = 40000;
        corrected = true;
    }
    // 0 is let through as it is, and so is 1024 to 65530. Any other value, such as 80, becomes
    // 5072.
    if (m_localPort_ != 0 && (m_localPort_ <= 1023 || m_localPort_ >= 65531)) {
        m_localPort_ = 5072;
        corrected = true;
    }
    // This correction and the next three are made silently: they leave the result false.
    if (m_nTheme_ != 0 && m_nTheme_ != 1) {
        m_nTheme_ = 0;
    }
    if (m_nLaunchAppWhen_ != 0 && m_nLaunchAppWhen_ != 1) {
        m_nLaunchAppWhen_ = 0;
    }
    if (m_nswSortPresenceBy_ < 0 || m_nswSortPresenceBy_ > 2) {
        m_nswSortPresenceBy_ = 0;
    }
    // Only negative modes are replaced; there is no upper limit here.
    if (m_nswViewMode_ < 0) {
        m_nswViewMode_ = 5;
    }
    // Levels run from silent to full; the settings window turns one into a slider position with an int
    // conversion that a huge or infinite value would make undefined.
    for (float* level : {&m_nMicLevel_, &m_nSoundsLevel_, &m_nVoiceLevel_, &m_nRingLevel_}) {
        // NaN fails every comparison, so std::clamp() would hand it back unchanged; it is tested
        // first and becomes full level. Otherwise 1.5 gives 1.0, -0.2 gives 0.0, and infinity
        // gives 1.0.
        const float bounded = std::isnan(*level) ? 1.0f : std::clamp(*level, 0.0f, 1.0f);
        // NaN differs from everything, so this also holds for a level that was NaN, and the
        // correction is reported.
        if (bounded != *level) {
            *level = bounded;
            corrected = true;
        }
    }
    const QString sound = m_strSndIncomingChat();
    const QString valid = prefsValidateSndFile(sound);
    if (valid != sound) {
        setM_strSndIncomingChat(valid);
        corrected = true;
    }
    return corrected;
}

// The hook is looked up when the delayed call runs, so one set after the load but before the 200
// ms are over is still called.
void Preferences::notifyListeners() {
    if (onPreferencesChanged) {
        onPreferencesChanged(true);
    }
}

// The current theme returns early, which spares a file write, a reload and a scheme change.
void Preferences::setTheme(int theme) {
    if (theme == m_nTheme_) {
        return;
    }
    // Has to come before the save, which writes the member and then reloads it from the file. The
    // scheme hook runs at once, whether or not the write succeeded, while the general notification
    // follows later.
    m_nTheme_ = theme;
    saveToFile();
    if (setScheme) {
        setScheme(theme, true);
    }
}

// Unlike setTheme(), there is no check for an unchanged value: the same path is saved again and
// the hook is called again.
void Preferences::setBackgroundImage(const QString& path, bool /*fromDrop*/) {
    setM_strBackgroundImage(path);
    saveToFile();
    if (gdOnBackgroundImageChanged) {
        gdOnBackgroundImageChanged();
    }
}

// Works on one copy taken under the string lock, so a change made by another thread meanwhile
// cannot come between the test and the conversion.
QByteArray Preferences::getMicDeviceVCE() const {
    const QString id = m_strMicAudioDriverUID();
    return tools::stringIsValid(id) ? id.toUtf8() : QByteArray("");
}

// Uses the speaker's identifier; the ringing device has a setting of its own and is not considered
// here.
QByteArray Preferences::getPlaybackDeviceVCE() const {
    const QString id = m_strSpeakerAudioDriverUID();
    return tools::stringIsValid(id) ? id.toUtf8() : QByteArray("");
}

// Each log path is built on demand, so a change by setLogsFolder() shows in the next call; a logs
// folder of "/tmp/l" gives "/tmp/l/sip.log".
QString Preferences::getSipLogfile() const {
    return logsFolder() + QStringLiteral("/sip.log");
}
QString Preferences::getAppLogfile() const {
    return logsFolder() + QStringLiteral("/app.log");
}
QString Preferences::getSysLogfile() const {
    return logsFolder() + QStringLiteral("/sys.log");
}
QString Preferences::getTnlLogfile() const {
    return logsFolder() + QStringLiteral("/tnl.log");
}
// The backup names share the folder of the live logs and differ only by ".backup" before the
// extension.
QString Preferences::getSipLogfileBk() const {
    return logsFolder() + QStringLiteral("/sip.backup.log");
}
QString Preferences::getAppLogfileBk() const {
    return logsFolder() + QStringLiteral("/app.backup.log");
}
QString Preferences::getSysLogfileBk() const {
    return logsFolder() + QStringLiteral("/sys.backup.log");
}
QString Preferences::getTnlLogfileBk() const {
    return logsFolder() + QStringLiteral("/tnl.backup.log");
}
