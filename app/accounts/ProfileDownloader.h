// One provisioning file download: a GET that ignores caches, with a time-out (15 s for re-provisioning,
// 120 s for a file found by discovery). Only a complete 200 answer counts; TLS is verified against the
// system authorities plus the certificates of certdb.db, never waved through. A body larger than
// caps::kProvisioningFile is refused as soon as it is announced or passes it (tooLarge()). Every end
// (success, failure, time-out, cancel, destruction) reports once through onFinished. Main thread only.
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <QString>
#include <functional>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

class ProfileDownloader : public QObject {
    Q_OBJECT
public:
    static constexpr int kReprovisionTimeoutMs = 15000;
    static constexpr int kDiscoveryTimeoutMs = 120000;

    // Backslashes in the URL become slashes.
    ProfileDownloader(QNetworkAccessManager* network, const QString& url, int timeoutMs,
                      QObject* parent = nullptr);
    ~ProfileDownloader() override;

    void setCaCertificates(const QList<QSslCertificate>& certificates) { m_caCertificates = certificates; }
    void download();
    // Ends the download; a running one completes as failed.
    void dispose();

    // The download failed because the file passed its cap.
    bool tooLarge() const { return m_tooLarge; }

    // The file's bytes, or nothing when the download failed.
    std::function<void(const std::optional<QByteArray>& data)> onFinished;

    QString m_url;

signals:
    void finished();

private:
    void onReplyFinished();
    void complete(std::optional<QByteArray> data);

    QNetworkAccessManager* m_network;
    int m_timeoutMs;
    QList<QSslCertificate> m_caCertificates;
    QPointer<QNetworkReply> m_connection;
    bool m_ended = false;
    bool m_tooLarge = false;
};
