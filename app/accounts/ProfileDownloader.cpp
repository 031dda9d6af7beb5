#include "app/accounts/ProfileDownloader.h"

#include "app/core/CoreLog.h"
#include "app/core/InputCaps.h"
#include "app/core/ReplyCap.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslConfiguration>
#include <QUrl>

ProfileDownloader::ProfileDownloader(QNetworkAccessManager* network, const QString& url, int timeoutMs,
                                     QObject* parent)
    : QObject(parent), m_url(QString(url).replace(u'\\', u'/')), m_network(network), m_timeoutMs(timeoutMs) {}

ProfileDownloader::~ProfileDownloader() {
    // The owner is going: nobody to tell any more.
    onFinished = nullptr;
    dispose();
}

void ProfileDownloader::download() {
    if (m_connection || m_ended)
        return;
    const QUrl url(m_url);
    if (!url.isValid() || (url.scheme() != u"https" && url.scheme() != u"http")) {
        corelog::write(QStringLiteral("RPV: not a download link [%1]").arg(url.host()));
        complete(std::nullopt);
        return;
    }
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setTransferTimeout(m_timeoutMs);
    if (!m_caCertificates.isEmpty()) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.addCaCertificates(m_caCertificates);
        request.setSslConfiguration(tls);
    }
    // A kept connection or TLS session was verified against the authorities of its day: start afresh, the
    // manager is ours alone and downloads are rare.
    m_network->clearConnectionCache();
    m_connection = m_network->get(request);
    // Connected first: the abort's finished() then finds the reason set.
    caps::capReply(m_connection, caps::kProvisioningFile, [this] {
        m_tooLarge = true;
        corelog::write(QStringLiteral("RPV: download from [%1] refused, larger than %2 bytes")
                           .arg(QUrl(m_url).host())
                           .arg(caps::kProvisioningFile));
    });
    connect(m_connection, &QNetworkReply::finished, this, &ProfileDownloader::onReplyFinished);
}

void ProfileDownloader::dispose() {
    complete(std::nullopt);
}

void ProfileDownloader::onReplyFinished() {
    QNetworkReply* reply = m_connection;
    if (!reply)
        return;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() != QNetworkReply::NoError || status != 200) {
        // errorString() repeats the whole URL, which may carry a token: the error code is enough.
        corelog::write(QStringLiteral("RPV: download from [%1] failed: status %2, error %3")
                           .arg(QUrl(m_url).host())
                           .arg(status)
                           .arg(int(reply->error())));
        complete(std::nullopt);
        return;
    }
    complete(reply->readAll());
}

void ProfileDownloader::complete(std::optional<QByteArray> data) {
    if (m_connection) {
        QNetworkReply* reply = m_connection;
        m_connection = nullptr;
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
    if (m_ended)
        return;
    m_ended = true;
    if (data && data->isEmpty())
        data.reset();
    if (auto done = onFinished)
        done(data);
    emit finished();
}
