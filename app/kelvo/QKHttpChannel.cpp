#include "app/kelvo/QKHttpChannel.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QHash>
#include <QIODevice>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <algorithm>
#include <set>
#include <utility>

#include "app/core/MainLoop.h"
#include "app/kelvo/KelvoLog.h"
#include "app/kelvo/QKHub.h"
#include "app/kelvo/QKSession.h"
#include "app/kelvo/QKTimings.h"
#include "app/model/RecordText.h"

using kelvo::klv;

namespace {

qint64 g_maxBodyBytes = QKHttpChannel::kMaxBodyBytes;

std::set<QKHttpChannel*>& live() {
    static std::set<QKHttpChannel*> channels;
    return channels;
}

QKChannelError classify(const QNetworkReply& reply) {
    QKChannelError error;
    error.code = reply.error();
    // Qt's text may quote the server's reason phrase: it is logged and shown.
    error.description = recordtext::cut(reply.errorString(), recordtext::kReason);
    switch (reply.error()) {
        case QNetworkReply::HostNotFoundError:
            error.kind = QKChannelError::Kind::HostNotFound;
            break;
        case QNetworkReply::ConnectionRefusedError:
            error.kind = QKChannelError::Kind::ConnectionRefused;
            break;
        case QNetworkReply::SslHandshakeFailedError:
            error.kind = QKChannelError::Kind::Tls;
            break;
        case QNetworkReply::TimeoutError:
        case QNetworkReply::OperationCanceledError:  // the transfer timeout aborts the reply
            error.kind = QKChannelError::Kind::Timeout;
            break;
        default:
            error.kind = QKChannelError::Kind::Other;
            break;
    }
    return error;
}

// A request body that can be read once. Qt sends a request again by itself when its connection closes before
// the answer (the PBX read it, then went away), rewinding the body first; refusing that rewind makes the
// reply fail with ContentReSendError instead, so a command reaches the PBX at most once and the failure
// reaches the caller.
class SingleShotBody : public QIODevice {
public:
    SingleShotBody(QByteArray data, QObject* parent) : QIODevice(parent), m_data(std::move(data)) {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }
    qint64 size() const override { return m_data.size(); }
    // Rewinding before the first byte went out is harmless; after it, it would be a second copy.
    bool reset() override { return m_at == 0 && QIODevice::reset(); }
    bool seek(qint64 to) override { return to == m_at && QIODevice::seek(to); }

protected:
    qint64 readData(char* out, qint64 max) override {
        const qint64 n = std::min(max, qint64(m_data.size()) - m_at);
        if (n <= 0) {
            return 0;
        }
        std::copy_n(m_data.constData() + m_at, n, out);
        m_at += n;
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray m_data;
    qint64 m_at = 0;
};

}  // namespace

QKHttpChannel::QKHttpChannel(int session) : m_nSession(session) {
    live().insert(this);
    if (QKSession* s = getQKSession()) {
        s->incRefCount();
        m_referenced = s;
    }
}

QKHttpChannel::~QKHttpChannel() {
    live().erase(this);
    if (m_reply) {
        QObject::disconnect(m_reply, nullptr, this, nullptr);
        m_reply->abort();
        m_reply->deleteLater();
    }
    if (!m_bDestroyPending) {
        klv(m_nSession, QStringLiteral("HTTP CHANNEL DESTROY MISMATCH"));
    }
}

namespace {
QHash<QByteArray, QPointer<QNetworkAccessManager>>& commandManagers() {
    static QHash<QByteArray, QPointer<QNetworkAccessManager>> managers;
    return managers;
}
}  // namespace

QNetworkAccessManager& QKHttpChannel::commandManager(const QList<QSslCertificate>& trusted) {
    // Shared by the commands that trust the same certificates: the manager keeps the TLS context of its first
    // request per server, so a changed certificate list needs a manager of its own. Every command still gets
    // a connection of its own ("Connection: close").
    QByteArray key;
    for (const QSslCertificate& certificate : trusted) {
        key += certificate.digest(QCryptographicHash::Sha256);
    }
    QPointer<QNetworkAccessManager>& manager = commandManagers()[key];
    if (!manager) {
        manager = new QNetworkAccessManager(QCoreApplication::instance());
    }
    return *manager;
}

void QKHttpChannel::releaseCommandManagers() {
    // The manager's end stops its HTTP thread and waits for it.
    for (const QPointer<QNetworkAccessManager>& manager : std::as_const(commandManagers())) {
        delete manager.data();
    }
    commandManagers().clear();
}

qint64 QKHttpChannel::maxBodyBytes() {
    return g_maxBodyBytes;
}

void QKHttpChannel::setMaxBodyBytes(qint64 bytes) {
    g_maxBodyBytes = bytes;
}

QKSession* QKHttpChannel::getQKSession() const {
    return QKHub::instance().qkGetSession(m_nSession);
}

QKSession* QKHttpChannel::sessionToReleaseTo() const {
    QKSession* session = getQKSession();
    return session ? session : m_referenced;
}

bool QKHttpChannel::isSessionClosing() const {
    QKSession* session = getQKSession();
    return !session || (session->isClosing() && !m_bIgnoreClosing);
}

int QKHttpChannel::timeoutMs() const {
    const QKTimings& t = QKTimings::current();
    if (isCritical()) {
        return int(t.streamTimeout.count());
    }
    QKSession* session = getQKSession();
    return int((session && session->streamStarted() ? t.commandTimeoutStarted : t.commandTimeout).count());
}

bool QKHttpChannel::connect2(const QString& url) {
    QKSession* session = getQKSession();
    QString target = url;
    if (target.isEmpty()) {
        target = (session ? session->rootUrl() : QString()) + QStringLiteral("/QKWebService.asmx");
    }
    target.replace(QLatin1Char('\\'), QLatin1Char('/'));
    m_url = QUrl(target, QUrl::StrictMode);
    const bool tls = m_url.scheme() == QLatin1String("https");
    m_strHostPort = QStringLiteral("%1:%2").arg(m_url.host()).arg(m_url.port(tls ? 443 : 80));
    onServerConnecting();
    if (!m_bDisconnected) {
        onServerConnected();
    }
    return true;
}

void QKHttpChannel::sendRequest(const QByteArray& verb, const Headers& headers, const QByteArray& body) {
    if (m_bDisconnected || m_bRequestSent) {
        return;
    }
    if (!m_url.isValid() ||
        (m_url.scheme() != QLatin1String("http") && m_url.scheme() != QLatin1String("https"))) {
        QKChannelError error;
        error.description = QStringLiteral("invalid URL");
        onServerConnectionFailed(error);
        onServerConnectionClosed();
        return;
    }
    m_bRequestSent = true;
    QNetworkRequest request(m_url);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setTransferTimeout(timeoutMs());
    for (const auto& [name, value] : headers) {
        request.setRawHeader(name, value);
    }
    QList<QSslCertificate> trusted;
    if (QKSession* session = getQKSession()) {
        trusted = session->caCertificates();
    }
    if (m_url.scheme() == QLatin1String("https")) {
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setPeerVerifyMode(QSslSocket::VerifyPeer);
        config.addCaCertificates(trusted);
        request.setSslConfiguration(config);
    }
    QNetworkAccessManager* manager = &commandManager(trusted);
    if (isCritical()) {
        // The stream holds its connection for the whole session: keep it out of the commands' pool.
        m_ownManager = new QNetworkAccessManager(this);
        manager = m_ownManager;
    }
    m_tag = TagHeader;
    if (body.isEmpty()) {
        m_reply = manager->sendCustomRequest(request, verb);
    } else {
        auto* once = new SingleShotBody(body, nullptr);
        m_reply = manager->sendCustomRequest(request, verb, once);
        once->setParent(m_reply);
    }
    // Qt 6.4 hands the limit to its HTTP thread only once that thread holds the request: set earlier (right
    // after sendCustomRequest) it is dropped and the read-ahead has no bound. The thread holds it once it
    // starts to connect (the answer cannot have begun yet) or, on a kept connection, once the request went
    // out.
    for (auto held : {&QNetworkReply::socketStartedConnecting, &QNetworkReply::requestSent}) {
        connect(m_reply, held, this, [this] {
            if (m_reply) {
                m_reply->setReadBufferSize(kReadAheadBytes);
            }
        });
    }
    connect(m_reply, &QNetworkReply::metaDataChanged, this, &QKHttpChannel::onMetaData);
    connect(m_reply, &QNetworkReply::readyRead, this, &QKHttpChannel::onReadyRead);
    connect(m_reply, &QNetworkReply::finished, this, &QKHttpChannel::onFinished);
    connect(m_reply, &QNetworkReply::sslErrors, this, [this](const QList<QSslError>& errors) {
        for (const QSslError& e : errors) {
            klv(m_nSession, QStringLiteral("TLS: %1").arg(e.errorString()));
        }
        // The user is shown what was refused; the chain's first certificate is the server's own.
        const QList<QSslCertificate> chain = m_reply->sslConfiguration().peerCertificateChain();
        m_presented = chain.isEmpty() ? errors.value(0).certificate() : chain.first();
    });
}

void QKHttpChannel::onMetaData() {
    if (m_bDisconnected || m_bHeaderDone || !m_reply) {
        return;
    }
    const QVariant statusValue = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!statusValue.isValid()) {
        return;
    }
    m_bHeaderDone = true;
    if (QKSession* session = getQKSession()) {
        const bool tls = m_url.scheme() == QLatin1String("https");
        session->setResolvedRootServer(m_url.host(), m_url.port(tls ? 443 : 80));
    }
    const int status = statusValue.toInt();
    if (status != 200) {
        onServerHttpError(status);
        disconnect2();
        onServerConnectionClosed();
        return;
    }
    m_bStreamMode = !m_reply->hasRawHeader("Content-Length");
    m_tag = m_bStreamMode ? TagStream : TagLength;
    if (!m_bStreamMode &&
        m_reply->header(QNetworkRequest::ContentLengthHeader).toLongLong() > maxBodyBytes()) {
        QKChannelError error;
        error.kind = QKChannelError::Kind::TooLarge;
        error.description = QStringLiteral("answer body too large");
        disconnect2();
        onServerConnectionFailed(error);
        onServerConnectionClosed();
        return;
    }
    if (!m_bStreamMode) {
        // One buffer for the whole body: growing a large one copies it again and again on the main thread.
        m_lengthBody.reserve(qsizetype(m_reply->header(QNetworkRequest::ContentLengthHeader).toLongLong()));
    }
    QKSession* session = getQKSession();
    if (!session) {
        disconnect2();
        onServerConnectionClosed();
        return;
    }
    onHttpHeaderComplete(*session, *m_reply);
}

void QKHttpChannel::onReadyRead() {
    if (m_bDisconnected || !m_reply || !m_bHeaderDone) {
        return;
    }
    if (m_bStreamMode) {
        QByteArray piece = m_reply->readAll();
        if (!piece.isEmpty()) {
            onReceivedData(std::move(piece), false);
        }
        return;
    }
    if (!m_bSlicePosted) {
        readBodySlice();
    }
}

bool QKHttpChannel::readBodySlice() {
    // Straight into the body's buffer (sized from Content-Length), without a temporary copy.
    const qint64 n = std::min(m_reply->bytesAvailable(), kReadSliceBytes);
    if (n > 0) {
        const qsizetype at = m_lengthBody.size();
        m_lengthBody.resize(at + qsizetype(n));
        const qint64 got = m_reply->read(m_lengthBody.data() + at, n);
        m_lengthBody.resize(at + qsizetype(std::max<qint64>(got, 0)));
    }
    if (m_lengthBody.size() > maxBodyBytes()) {
        QKChannelError error;
        error.kind = QKChannelError::Kind::TooLarge;
        error.description = QStringLiteral("answer body too large");
        disconnect2();
        onServerConnectionFailed(error);
        onServerConnectionClosed();
        return false;
    }
    if (m_reply->bytesAvailable() <= 0) {
        return true;
    }
    m_bSlicePosted = true;
    QMetaObject::invokeMethod(this, &QKHttpChannel::onNextSlice, Qt::QueuedConnection);
    return false;
}

void QKHttpChannel::onNextSlice() {
    m_bSlicePosted = false;
    if (m_bDisconnected || !m_reply) {
        return;
    }
    if (readBodySlice() && m_bReplyFinished) {
        finishReply();
    }
}

void QKHttpChannel::onFinished() {
    if (m_bDisconnected || !m_reply) {
        return;
    }
    if (!m_bHeaderDone && m_reply->error() == QNetworkReply::NoError) {
        onMetaData();
        if (m_bDisconnected || !m_reply) {
            return;
        }
    }
    m_bReplyFinished = true;
    if (m_reply->error() == QNetworkReply::NoError && m_bHeaderDone && !m_bStreamMode &&
        (m_bSlicePosted || !readBodySlice())) {
        return;  // the last slice finishes the reply
    }
    finishReply();
}

void QKHttpChannel::finishReply() {
    QNetworkReply* reply = m_reply;
    m_reply = nullptr;
    reply->deleteLater();
    if (reply->error() == QNetworkReply::NoError && m_bHeaderDone) {
        if (m_bStreamMode) {
            QByteArray rest = reply->readAll();
            if (!rest.isEmpty()) {
                onReceivedData(std::move(rest), false);
            }
            if (!m_bDisconnected) {
                onReceivedData({}, true);
            }
        } else {
            // Handed on whole: whoever lets go of it last frees it, perhaps off the main thread.
            onReceivedData(std::exchange(m_lengthBody, {}), true);
        }
        if (!m_bDisconnected) {
            m_bDisconnected = true;
            onServerConnectionClosed();
        }
        return;
    }
    m_bDisconnected = true;
    if (reply->error() != QNetworkReply::RemoteHostClosedError) {
        QKChannelError error = classify(*reply);
        if (error.kind == QKChannelError::Kind::Tls) {
            error.presented = m_presented;
        }
        onServerConnectionFailed(error);
    }
    onServerConnectionClosed();
}

void QKHttpChannel::disconnect2() {
    m_bDisconnected = true;
    if (m_reply) {
        QNetworkReply* reply = m_reply;
        m_reply = nullptr;
        QObject::disconnect(reply, nullptr, this, nullptr);
        reply->abort();
        reply->deleteLater();
    }
}

void QKHttpChannel::release2() {
    if (m_bReleased) {
        return;
    }
    m_bReleased = true;
    if (QKSession* session = sessionToReleaseTo()) {
        session->onReleaseHttpChannel(this, m_bCloseSessionOnRelease);
        return;
    }
    klv(m_nSession, QStringLiteral("WARNING session not found, HTTP channel will delete itself"));
    destroySelf();
}

void QKHttpChannel::destroySelf() {
    if (m_bDestroyPending) {
        return;
    }
    m_bDestroyPending = true;
    MainLoop::instance().postDelayed(QKTimings::current().channelDeletion, this,
                                     [this] { destroyChannel(); });
}

void QKHttpChannel::destroyChannel() {
    disconnect2();
    delete this;
}

void QKHttpChannel::postWantShutdown() {
    const std::set<QKHttpChannel*> channels = live();
    for (QKHttpChannel* channel : channels) {
        if (live().count(channel) && !channel->m_bDisconnected) {
            channel->disconnect2();
            channel->onServerConnectionClosed();
        }
    }
}

int QKHttpChannel::liveChannels() {
    return int(live().size());
}
