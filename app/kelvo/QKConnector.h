// Decides where the API session connects and brings it back after it ends: the candidate list from the
// account's settings (in-office first), one session at a time on the next candidate in turn, and the delayed
// reconnection (long after most endings, short when nothing reached the API). Plain http is used only where
// the account configured an http URL itself: no http candidate is made up from a host name.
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
    // Starts a session on the next candidate unless one exists; -1 keeps the mode.
    void qkResume(int inOffice);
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

private:
    void create(bool clearOnFailure);
    void destroy(bool clearCandidates);
    void onReconnectTimer(int counter);
    void addCandidates(bool inOffice, const QString& url2, const QString& url1, const QString& host,
                       const QKConnectorCfg& cfg);

    QKSession* m_session = nullptr;
    std::vector<QkConnectionInfo> m_candidates;
    int m_nNext = 0;
    int m_nSessionCounter = 0;
    bool m_bInOfficeMode = true;
    int m_nInOfficeToggle = -1;
    std::chrono::milliseconds m_lastReconnectDelay{-1};
};
