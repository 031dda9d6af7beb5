/*
 * Streams an update image into the updates folder through a QSaveFile, so the final name appears
 * only once the whole image is committed. Each readyRead appends a chunk; the end of the reply
 * writes the rest and commits. All endings pass through dispose(), which emits finished() once,
 * guarded by m_ended. A refused name or failed reply also calls onFailed, a committed file calls
 * onDownloaded, and a save failure calls neither.
 */
#include "app/core/UpdateDownloader.h"

#include <QDir>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include "app/core/CoreLog.h"
#include "app/core/InputCaps.h"
#include "app/core/ReplyCap.h"
#include "app/core/UpdateChecker.h"

UpdateDownloader::UpdateDownloader(QNetworkAccessManager* network, const QString& baseUrl,
                                   const QString& fileName, const QString& updatesFolder, QObject* parent)
    : QObject(parent),
      m_url(update::fixUrl(QStringLiteral("%1/%2").arg(baseUrl, fileName))),
      m_saveFileName(savedFileName(fileName)),
      m_network(network),
      m_updatesFolder(updatesFolder) {}

UpdateDownloader::~UpdateDownloader() {
    dispose();
}

QString UpdateDownloader::savedFileName(const QString& fileName) {
    // Affects the local name alone; m_url is built from the name as given.
    return fileName == update::kDefaultImage ? update::kDefaultSavedImage : fileName;
}

void UpdateDownloader::startDownload() {
    if (m_network == nullptr || m_connection || m_ended) {
        return;
    }
    // Tested before the request, so a refused name causes no network traffic.
    if (!update::isPlainFileName(m_saveFileName)) {
        corelog::write(
            QStringLiteral("UPL: update refused, file name \"%1\" is not a plain name").arg(m_saveFileName));
        handleError();
        return;
    }
    m_connection = m_network->get(update::makeRequest(m_url, m_caCertificates));
    // An image is tens of MB: an answer that never ends stops at the cap, its temporary file removed.
    caps::capReply(m_connection, caps::kUpdateImage, [] {
        corelog::write(QStringLiteral("UPL: update refused, larger than %1 bytes").arg(caps::kUpdateImage));
    });
    connect(m_connection, &QNetworkReply::readyRead, this, &UpdateDownloader::onReadyRead);
    connect(m_connection, &QNetworkReply::finished, this, &UpdateDownloader::onReplyFinished);
}

void UpdateDownloader::dispose() {
    if (m_connection) {
        QNetworkReply* reply = m_connection;
        // Cleared and disconnected first, since abort() emits finished() and would otherwise
        // re-enter onReplyFinished().
        m_connection = nullptr;
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
    if (m_file) {
        // Never committed: the temporary file goes, an older file of that name stays.
        m_file->cancelWriting();
        m_file.reset();
    }
    // Does not depend on a request having run: disposing of a downloader that was never started
    // emits finished() too.
    if (!m_ended) {
        m_ended = true;
        emit finished();
    }
}

void UpdateDownloader::cancelDownload() {
    if (m_connection) {
        m_connection->abort();
    }
}

bool UpdateDownloader::writeAvailable() {
    // Opened at the first write, so a reply with an error status creates no file.
    if (!m_file) {
        m_file = std::make_unique<QSaveFile>(QDir(m_updatesFolder).filePath(m_saveFileName));
        if (!m_file->open(QIODevice::WriteOnly)) {
            return false;
        }
    }
    const QByteArray chunk = m_connection->readAll();
    // A write error returns -1 and a partial write a smaller count; both differ from the chunk's
    // size.
    return m_file->write(chunk) == chunk.size();
}

void UpdateDownloader::onReadyRead() {
    if (!m_connection) {
        return;
    }
    if (update::hasErrorStatus(*m_connection)) {
        return;  // the body of an error page is not the image; finished() reports the status
    }
    if (!writeAvailable()) {
        saveFailed();
    }
}

void UpdateDownloader::onReplyFinished() {
    if (!m_connection) {
        return;
    }
    if (const QString failure = update::replyFailure(*m_connection); !failure.isEmpty()) {
        corelog::write(QStringLiteral("UPL: ") + failure);
        handleError();
        return;
    }
    // The write comes first because it also creates m_file when no chunk arrived earlier.
    if (!writeAvailable() || !m_file->commit()) {
        saveFailed();
        return;
    }
    const QString path = m_file->fileName();
    // Released before dispose(), which would otherwise cancel a file already committed.
    m_file.reset();
    corelog::write(QStringLiteral("UPL: update done"));
    // Copied because a slot on finished() may delete this object during dispose(); afterwards just
    // the locals are used.
    const auto done = onDownloaded;
    dispose();
    if (done) {
        done(path);
    }
}

void UpdateDownloader::saveFailed() {
    // The badge and the offer stay: the user may free space and ask again in a later session.
    corelog::write(QStringLiteral("UPL: update cannot save file"));
    dispose();
}

void UpdateDownloader::handleError() {
    // Copied for the same reason as in onReplyFinished(): dispose() may be the last moment this
    // object exists.
    const auto failed = onFailed;
    dispose();
    if (failed) {
        failed();
    }
}
