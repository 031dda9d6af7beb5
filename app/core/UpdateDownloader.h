// Downloads the offered update image into the Updates folder when the user asks for it. Nothing downloaded is
// opened or run: the file is kept and its path handed to the owner, which tells the user where it is. The
// image is written through QSaveFile and only reported after a complete, committed write. Main thread only.
#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSaveFile>
#include <QSslCertificate>
#include <QString>
#include <functional>
#include <memory>

class QNetworkAccessManager;
class QNetworkReply;

class UpdateDownloader : public QObject {
    Q_OBJECT
public:
    // The image is `baseUrl`/`fileName` (backslashes become slashes), saved in `updatesFolder`.
    UpdateDownloader(QNetworkAccessManager* network, const QString& baseUrl, const QString& fileName,
                     const QString& updatesFolder, QObject* parent = nullptr);
    ~UpdateDownloader() override;

    // The name the image is kept under.
    static QString savedFileName(const QString& fileName);

    void setCaCertificates(const QList<QSslCertificate>& certificates) { m_caCertificates = certificates; }

    void startDownload();
    void dispose();
    void cancelDownload();

    // The image is stored complete at `path` (the hub records it and shows it to the user).
    std::function<void(const QString& path)> onDownloaded;
    // The offer is void (bad status, network failure, refused name): badge off, the session has no update.
    std::function<void()> onFailed;

    QString m_url;
    QString m_saveFileName;

signals:
    void finished();

private:
    void onReadyRead();
    void onReplyFinished();
    void handleError();
    void saveFailed();
    bool writeAvailable();

    QNetworkAccessManager* m_network;
    QPointer<QNetworkReply> m_connection;
    QString m_updatesFolder;
    std::unique_ptr<QSaveFile> m_file;
    QList<QSslCertificate> m_caCertificates;
    bool m_ended = false;
};
