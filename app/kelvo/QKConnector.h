// Decides where the API session connects and brings it back after it ends: the candidate list from the
// account's settings (in-office first), one session at a time on the next candidate in turn, and the delayed
// reconnection. Plain http is used only where the account configured an http URL itself: no http candidate
// is made up from a host name.
//
// Reconnection backs off: 0.5 s after the first failure, doubling up to 60 s, each delay shortened by up to
// a quarter at random so that many clients of one PBX do not come back in step; a login that goes through
// starts it over, and so does qkCreate (the engine's start: a network change, a changed account). A refused
// password or certificate stops it: nothing reconnects until qkCreate brings other credentials or other
// trusted certificates, or the user asks (qkReconnect).
//
// Main thread only. Owns the current session until it deletes itself; qkDestroy waits for that with a
// deadline.
#pragma once

#include <QObject>
#include <QString>
#include <chrono>
#include <vector>

class QKSession;

struct QKConnectorCfg {
    QString m_strExtension;
    QString m_strPassword;
    QString m_strAccountKey;
    QString m_strInOfficeHost;
    QString m_strOutOfficeHost;
    QString m_strInOfficeUrl1;  // the configured URLs; Url2 is preferred
    QString m_strInOfficeUrl2;
    QString m_strOutOfficeUrl1;
    QString m_strOutOfficeUrl2;
};

struct QkConnectionInfo {
    bool m_bInOffice = true;
    QString m_strAccountKey;
    QString m_strExtension;
    QString m_strPassword;
    QString m_strServerBase;
    QString m_strUrl;
};

class QKConnector : public QObject {
    Q_OBJECT
public:
    QKConnector();
    ~QKConnector() override;

    // Builds the candidate list anew (after destroying the current session) and starts a session.
    bool qkCreate(const QKConnectorCfg& cfg, bool inOffice);
    void qkDestroy();
    void qkSuspend();
    // Starts a session on the next candidate unless one exists or reconnection stopped; -1 keeps the mode.
    void qkResume(int inOffice);
    // The user asks to connect again: a stop after a refusal ends, the back-off starts over.
    void qkReconnect();
    // The same, leaving the new session to the next qkCreate (the engine restart the user asked for).
    void qkAllowReconnect();
    // Reconnection stopped after a refusal; why, as the user reads it.
    bool stopped() const { return m_bStopped; }
    const QString& stopReason() const { return m_stopReason; }
    QKSession* qkGetSession(int number) const;
    bool qkHasSession() const { return m_session != nullptr; }
    QKSession* session() const { return m_session; }

    // From a session that ended asking for a reconnection.
    void onSessionLoginTimeout(int number, bool longDelay);

    const std::vector<QkConnectionInfo>& candidates() const { return m_candidates; }
    int sessionCounter() const { return m_nSessionCounter; }
    // Delay of the last reconnection scheduled, or -1 ms when none was.
    std::chrono::milliseconds lastReconnectDelay() const { return m_lastReconnectDelay; }

    // Scheme, host and port of a URL: the text before its third "/".
    static QString serverBaseOf(const QString& url);
    // The longest delay the back-off reaches.
    static constexpr std::chrono::milliseconds kMaxReconnectDelay{60000};
    // The delay before reconnection attempt `failures` + 1: short · 2^failures up to the maximum, less
    // `jitter` (0 to 1) of a quarter of it, never below the short delay.
    static std::chrono::milliseconds backoffDelay(int failures, double jitter);

private:
    void create(bool clearOnFailure);
    void destroy(bool clearCandidates);
    void onReconnectTimer(int counter);
    void onSessionRefused(int number, const QString& reason);
    // What a stop after a refusal is bound to: the credentials, URLs and trusted certificates.
    static QByteArray settingsKey(const QKConnectorCfg& cfg);
    void addCandidates(bool inOffice, const QString& url2, const QString& url1, const QString& host,
                       const QKConnectorCfg& cfg);

    QKSession* m_session = nullptr;
    std::vector<QkConnectionInfo> m_candidates;
    int m_nNext = 0;
    int m_nSessionCounter = 0;
    bool m_bInOfficeMode = true;
    int m_nInOfficeToggle = -1;
    std::chrono::milliseconds m_lastReconnectDelay{-1};
    int m_nFailures = 0;  // reconnections since the last login that went through
    bool m_bStopped = false;
    QString m_stopReason;
    QByteArray m_settingsKey;  // of the last qkCreate
    QByteArray m_stoppedKey;   // of the settings that were refused
};
