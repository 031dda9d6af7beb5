/*
 * Runs at most one update checker and one downloader, both tied to the session number in m_session
 * and sharing one network manager. Each start first adopts its session, which discards the objects
 * of a different one, then builds the object, sets its certificates and callbacks and only then
 * starts it. Results go through the hub to the main view, if there is one.
 */
#include "app/main/AppUpdates.h"

#include <QNetworkAccessManager>

#include "app/core/CoreLog.h"
#include "app/core/PhoneEngine.h"
#include "app/core/UpdateChecker.h"
#include "app/core/UpdateDownloader.h"
#include "app/kelvo/QKHub.h"
#include "app/kelvo/QKSession.h"

AppUpdates::AppUpdates(PhoneEngine& hub) : m_hub(hub), m_network(std::make_unique<QNetworkAccessManager>()) {}

// Both objects are dropped while m_network, whose pointer they were given, still exists.
AppUpdates::~AppUpdates() {
    // The downloader's dispose drops an unfinished file; the checker's drops its request.
    m_downloader.reset();
    m_checker.reset();
}

// With m_session at 2, a start for session 3 first drops both objects of 2; a repeat for 3 leaves
// a running check or download alone.
void AppUpdates::adopt(int session) {
    if (session == m_session)
        return;
    m_downloader.reset();
    m_checker.reset();
    m_session = session;
}

void AppUpdates::sessionChanged(int session) {
    adopt(session);
}

void AppUpdates::startCheck(const QString& manifestUrl, int session,
                            const QList<QSslCertificate>& certificates) {
    adopt(session);
    if (m_checker)
        return;
    m_checker = std::make_unique<UpdateChecker>(m_network.get(), manifestUrl, session);
    m_checker->setCaCertificates(certificates);
    // Reads the hub's path at the moment of the question, so a download finished after this setup
    // counts.
    m_checker->hasDownloadedUpdate = [&hub = m_hub] { return !hub.m_strDownloadedUpdate.isEmpty(); };
    m_checker->onUpdateAvailable = [&hub = m_hub](const QVariantMap& offer) {
        if (hub.m_mainView)
            hub.m_mainView->onUpdateAvailable(offer);
    };
    m_checker->startCheck();
}

void AppUpdates::startDownload(const QString& rootUrl, const QString& fileName, int session,
                               const QList<QSslCertificate>& certificates) {
    adopt(session);
    if (m_downloader)
        return;
    m_downloader =
        std::make_unique<UpdateDownloader>(m_network.get(), rootUrl, fileName, m_hub.m_strUpdatesFolder);
    m_downloader->setCaCertificates(certificates);
    m_downloader->onDownloaded = [&hub = m_hub](const QString& path) {
        // Kept for the user; the program never opens it (hub.openFile stays unset).
        hub.m_strDownloadedUpdate = path;
        corelog::write(QStringLiteral("UPL: update kept at %1").arg(path));
        if (hub.m_mainView)
            hub.m_mainView->onUpdateDownloaded(path);
    };
    // The session is looked up by number when the failure arrives, since a kept pointer could
    // outlive the session.
    m_downloader->onFailed = [&hub = m_hub, session] {
        if (QKSession* s = QKHub::instance().qkGetSession(session))
            s->setHasUpdates(false, QString());
        if (hub.m_mainView)
            hub.m_mainView->onUpdateFailed();
    };
    m_downloader->startDownload();
}
