// The current API session's update check and download in the running program. The checker fetches the
// manifest next to the API with the session's certificates and hands a newer offer to the main view, which
// shows the badge and the announcement; on the user's request the downloader keeps the image in the data
// folder's Updates and the main view tells the user where it is. Nothing downloaded is ever opened or run.
// Both belong to one session and stop when another session (or none) becomes the current one.
//
// Owned by the hub's API facade; main thread only.
#pragma once

#include <QList>
#include <QSslCertificate>
#include <QString>
#include <memory>

class PhoneEngine;
class QNetworkAccessManager;
class UpdateChecker;
class UpdateDownloader;

class AppUpdates {
public:
    explicit AppUpdates(PhoneEngine& hub);
    ~AppUpdates();
    AppUpdates(const AppUpdates&) = delete;
    AppUpdates& operator=(const AppUpdates&) = delete;

    void startCheck(const QString& manifestUrl, int session, const QList<QSslCertificate>& certificates);
    void startDownload(const QString& rootUrl, const QString& fileName, int session,
                       const QList<QSslCertificate>& certificates);
    // The current session is now `session` (-1: none): a check or download of another one stops.
    void sessionChanged(int session);

private:
    void adopt(int session);

    PhoneEngine& m_hub;
    std::unique_ptr<QNetworkAccessManager> m_network;
    int m_session = -1;
    std::unique_ptr<UpdateChecker> m_checker;
    std::unique_ptr<UpdateDownloader> m_downloader;
};
