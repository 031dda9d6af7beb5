// The application's one settings object, stored as "settings.xml" (an XML property list) in the data folder.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <mutex>

class MainLoop;

// The chat sound names, ended by a null slot; the first entry (the empty name) means no sound.
extern const char* const sndfiles[];

// The name when it is exactly one of the chat sound names, else the empty name.
QString prefsValidateSndFile(const QString& name);

// Accessors named after the setting: `m_firstRTP()` reads, `setM_firstRTP(v)` writes.
#define QP_PREF_SCALAR(Type, name, Setter) \
public:                                    \
    Type name() const {                    \
        return name##_;                    \
    }                                      \
    void Setter(Type v) {                  \
        name##_ = v;                       \
    }                                      \
                                           \
private:                                   \
    Type name##_{};

// Strings are read and written under a lock (audio threads read the device identifiers); never null.
#define QP_PREF_STRING(name, Setter)                   \
public:                                                \
    QString name() const {                             \
        std::lock_guard<std::mutex> g(m_stringLock);   \
        return name##_;                                \
    }                                                  \
    void Setter(const QString& v) {                    \
        std::lock_guard<std::mutex> g(m_stringLock);   \
        name##_ = v.isNull() ? QStringLiteral("") : v; \
    }                                                  \
                                                       \
private:                                               \
    QString name##_;

class Preferences {
public:
    Preferences();
    ~Preferences();
    Preferences(const Preferences&) = delete;
    Preferences& operator=(const Preferences&) = delete;

    // Every setting to its default, the unstored flags included.
    void clear();
    // Reads "settings.xml"; false (nothing changed) when there is no readable dictionary. An unreadable file
    // is kept beside it as "settings.xml.unreadable" first, so that writing the defaults does not lose it.
    bool loadFromFile2(bool notify);
    // Writes "settings.xml" atomically, then reloads it (with notification). False when the write failed.
    bool saveToFile();
    // Corrects out-of-range values; true when the first RTP port, the local port, the chat sound or a sound
    // level changed.
    bool validateParams();
    void notifyListeners();

    void setTheme(int theme);
    int getTheme() const { return m_nTheme_; }
    void setBackgroundImage(const QString& path, bool fromDrop);

    // The device identifiers as UTF-8 for the call engine; an empty (never null) text for the system default.
    QByteArray getMicDeviceVCE() const;
    QByteArray getPlaybackDeviceVCE() const;

    QString getSipLogfile() const;
    QString getAppLogfile() const;
    QString getSysLogfile() const;
    QString getTnlLogfile() const;
    QString getSipLogfileBk() const;
    QString getAppLogfileBk() const;
    QString getSysLogfileBk() const;
    QString getTnlLogfileBk() const;

    // Where the files are; both default to the data folder and its "Logs" subfolder.
    void setDataFolder(const QString& path);
    void setLogsFolder(const QString& path);
    QString settingsPath() const;
    // The loop of the delayed notification; defaults to MainLoop::instance().
    void setMainLoop(MainLoop* loop) { m_loop = loop; }

    // What the settings reach: the sound manager's onPreferencesChanged(true), the hub's setScheme(theme,
    // true) and the display's gdOnBackgroundImageChanged. Unset hooks are skipped.
    std::function<void(bool)> onPreferencesChanged;
    std::function<void(int, bool)> setScheme;
    std::function<void()> gdOnBackgroundImageChanged;

    // "pref.v12import" is looked at on the first read of each process; tests start a new "process" here.
    static void resetProcessStateForTest();

    // Settings in their load and save order.
    QP_PREF_SCALAR(int, m_firstRTP, setM_firstRTP)
    QP_PREF_SCALAR(int, m_localPort, setM_localPort)
    QP_PREF_STRING(m_strMicAudioDriverUID, setM_strMicAudioDriverUID)
    QP_PREF_STRING(m_strRingingAudioDriverUID, setM_strRingingAudioDriverUID)
    QP_PREF_STRING(m_strSpeakerAudioDriverUID, setM_strSpeakerAudioDriverUID)
    QP_PREF_STRING(m_strVideoCapture, setM_strVideoCapture)
    QP_PREF_SCALAR(float, m_nMicLevel, setM_nMicLevel)
    QP_PREF_SCALAR(float, m_nSoundsLevel, setM_nSoundsLevel)
    QP_PREF_SCALAR(float, m_nVoiceLevel, setM_nVoiceLevel)
    QP_PREF_SCALAR(float, m_nRingLevel, setM_nRingLevel)
    QP_PREF_SCALAR(bool, m_bKeepAlive, setM_bKeepAlive)
    QP_PREF_SCALAR(bool, m_bUseVideo, setM_bUseVideo)
    QP_PREF_SCALAR(bool, m_bAutoSendVideo, setM_bAutoSendVideo)
    QP_PREF_SCALAR(bool, m_bAcceptVideoReinviteAnyway, setM_bAcceptVideoReinviteAnyway)
    QP_PREF_STRING(m_strSndIncomingChat, setM_strSndIncomingChat)
    QP_PREF_STRING(m_strLanguage, setM_strLanguage)
    QP_PREF_SCALAR(bool, m_bChatShowDate, setM_bChatShowDate)
    QP_PREF_SCALAR(bool, m_bChatShowHistory, setM_bChatShowHistory)
    QP_PREF_SCALAR(int, m_nTheme, setM_nTheme)
    QP_PREF_STRING(m_strChromePath, setM_strChromePath)
    QP_PREF_SCALAR(bool, m_bStealFocus, setM_bStealFocus)
    QP_PREF_SCALAR(bool, m_bLaunchApp, setM_bLaunchApp)
    QP_PREF_STRING(m_strLaunchAppPath, setM_strLaunchAppPath)
    QP_PREF_STRING(m_strLaunchAppParams, setM_strLaunchAppParams)
    QP_PREF_SCALAR(int, m_nLaunchAppWhen, setM_nLaunchAppWhen)
    QP_PREF_SCALAR(bool, m_bOpenChatWindow, setM_bOpenChatWindow)
    QP_PREF_STRING(m_strBackgroundImage, setM_strBackgroundImage)
    QP_PREF_SCALAR(bool, m_bUseHotKey, setM_bUseHotKey)
    QP_PREF_STRING(m_strHotKey, setM_strHotKey)
    // Other keys for the enciphered passwords of provisioning files (64 hexadecimal digits); empty keeps
    // the built-in ones. Stored only when set, so a default file keeps its 40 keys.
    QP_PREF_STRING(m_strSipPasswordKey, setM_strSipPasswordKey)
    QP_PREF_STRING(m_strTunnelPasswordKey, setM_strTunnelPasswordKey)
    QP_PREF_SCALAR(bool, m_bswShowRingingExternalCalls, setM_bswShowRingingExternalCalls)
    QP_PREF_SCALAR(bool, m_bswShowParkedCalls, setM_bswShowParkedCalls)
    QP_PREF_SCALAR(bool, m_bswShowExternalConnectedCalls, setM_bswShowExternalConnectedCalls)
    QP_PREF_SCALAR(bool, m_bswShowInternalConnectedCalls, setM_bswShowInternalConnectedCalls)
    QP_PREF_SCALAR(bool, m_bswShowIVRCalls, setM_bswShowIVRCalls)
    QP_PREF_SCALAR(bool, m_bswShowQueueCalls, setM_bswShowQueueCalls)
    QP_PREF_SCALAR(bool, m_bswShowUnregisteredExtensions, setM_bswShowUnregisteredExtensions)
    QP_PREF_SCALAR(bool, m_bswShowGroupHeaders, setM_bswShowGroupHeaders)
    QP_PREF_SCALAR(int, m_nswSortPresenceBy, setM_nswSortPresenceBy)
    QP_PREF_SCALAR(int, m_nswViewMode, setM_nswViewMode)
    QP_PREF_SCALAR(bool, m_bwpShowMaxTime, setM_bwpShowMaxTime)
    // Not stored.
    QP_PREF_SCALAR(bool, m_bUseSIP, setM_bUseSIP)
    QP_PREF_SCALAR(bool, m_bUseKelvo, setM_bUseKelvo)
    QP_PREF_SCALAR(bool, m_bNeedV12Import, setM_bNeedV12Import)

public:
    // The stored settings as the file holds them (40 keys, and the password keys when set).
    QVariantMap toDictionary() const;

private:
    void fromDictionary(const QVariantMap& dict);
    QString logsFolder() const;

    mutable std::mutex m_stringLock;
    QString m_dataFolder;
    QString m_logsFolder;
    MainLoop* m_loop = nullptr;
    std::unique_ptr<QObject> m_guard;  // pending notifications die with the object
};

#undef QP_PREF_SCALAR
#undef QP_PREF_STRING
