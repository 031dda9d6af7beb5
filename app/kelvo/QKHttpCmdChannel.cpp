#include "app/kelvo/QKHttpCmdChannel.h"

#include <QNetworkReply>
#include <QPointer>

#include "app/kelvo/KelvoLog.h"
#include "app/kelvo/QKHub.h"
#include "app/kelvo/QKSession.h"
#include "app/kelvo/QKSoap.h"
#include "app/schema/GenericMessage.pb.h"

using kelvo::klv;
using Kelvo::Notifications::GenericMessage;

QKHttpCmdChannel::QKHttpCmdChannel(int session, const QString& name) : QKHttpChannel(session), m_name(name) {
    klv(m_nSession, QStringLiteral("HTTP %1 channel created").arg(m_name));
}

QKHttpCmdChannel::~QKHttpCmdChannel() {
    klv(m_nSession, QStringLiteral("HTTP %1 channel released").arg(m_name));
}

void QKHttpCmdChannel::onResponse(QKSession&, const GenericMessage&, int) {}
void QKHttpCmdChannel::onResponseEmpty(QKSession&) {}

namespace {

QKCommandFailure commandFailure(QKCommandFailure::Kind kind, const QString& detail, int httpStatus = 0) {
    QKCommandFailure f;
    f.kind = kind;
    f.detail = detail;
    f.httpStatus = httpStatus;
    return f;
}

}  // namespace

void QKHttpCmdChannel::onCommandFailed(QKSession&, const QKCommandFailure& failure) {
    QKHub::instance().onQKCommandFailed(m_name, failure);
}

void QKHttpCmdChannel::fail(const QKCommandFailure& failure) {
    if (m_bOutcome) {
        return;
    }
    m_bOutcome = true;
    klv(m_nSession, QStringLiteral("%1 command failed: %2").arg(m_name, failure.detail));
    if (!isSessionClosing()) {
        onCommandFailed(*getQKSession(), failure);
    }
}

void QKHttpCmdChannel::onServerConnected() {
    QKSession* session = getQKSession();
    if (!session || isSessionClosing()) {
        klv(m_nSession,
            QStringLiteral("WARNING command server connected but session is closing, do not send request"));
        disconnect2();
        release2();
        return;
    }
    GenericMessage msg;
    bool useCookie = true;
    composeRequest(*session, msg, useCookie);
    sendCmdRequest(msg, useCookie ? session->cookie() : QString());
}

void QKHttpCmdChannel::sendCmdRequest(const GenericMessage& msg, const QString& cookie) {
    if (m_bDisconnected) {
        return;
    }
    QKSession* session = getQKSession();
    const QByteArray body = kelvo::soapRequestBody(msg);
    Headers headers;
    headers.append(qMakePair(QByteArray("Host"), QByteArray(m_strHostPort.toUtf8())));
    headers.append(qMakePair(QByteArray("User-Agent"),
                             QByteArray((session ? session->userAgent() : QString()).toUtf8())));
    if (!cookie.isEmpty()) {
        headers.append(qMakePair(QByteArray("Cookie"), QByteArray(cookie.toUtf8())));
    }
    headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("text/xml; charset=utf-8")));
    headers.append(qMakePair(QByteArray("Content-Length"), QByteArray(QByteArray::number(body.size()))));
    headers.append(
        qMakePair(QByteArray("SOAPAction"), QByteArray("\"" + kelvo::serviceNamespace() + "/Call\"")));
    // One exchange per connection, as the PBX expects.
    headers.append(qMakePair(QByteArray("Connection"), QByteArray("close")));
    sendRequest("POST", headers, body);
}

void QKHttpCmdChannel::onHttpHeaderComplete(QKSession& session, const QNetworkReply& reply) {
    if (m_bDisconnected) {
        return;
    }
    if (reply.hasRawHeader("Set-Cookie")) {
        // Qt joins repeated headers with newlines; the first cookie is the one.
        QByteArray value = reply.rawHeader("Set-Cookie");
        value = value.left(value.indexOf('\n') < 0 ? value.size() : value.indexOf('\n'));
        const qsizetype semicolon = value.indexOf(';');
        session.setCookie(QString::fromUtf8(semicolon < 0 ? value : value.left(semicolon)).trimmed());
    }
}

void QKHttpCmdChannel::onReceivedData(QByteArray bytes, bool complete) {
    if (m_bDisconnected) {
        return;
    }
    if (m_body.size() + bytes.size() > maxBodyBytes()) {
        // A chunked or close-delimited answer has no length to check up front: count it as it comes.
        disconnect2();
        fail(commandFailure(QKCommandFailure::Kind::ServerError, QStringLiteral("answer body too large")));
        release2();
        return;
    }
    if (m_body.isEmpty()) {
        // Taken over, not shared: a large body goes to the decoding worker as its only owner, so nothing on
        // this thread touches the buffer once it is handed over.
        m_body = std::move(bytes);
    } else {
        m_body += bytes;
    }
    if (!complete) {
        return;
    }
    if (m_body.size() >= kelvo::kOffThreadAnswerBytes || kelvo::soapDecodesPending()) {
        // The connection is done with; the channel (and its hold on the session) stays until the answer is
        // back on the main thread.
        disconnect2();
        decodeOffThread();
        return;
    }
    onDataComplete();
    disconnect2();
    release2();
}

void QKHttpCmdChannel::decodeOffThread() {
    klv(m_nSession,
        QStringLiteral("decoding %1 bytes of %2 answer off the main thread").arg(m_body.size()).arg(m_name));
    QPointer<QKHttpCmdChannel> self(this);
    kelvo::decodeSoapAnswerAsync(
        std::exchange(m_body, {}), preparer(),
        [self](kelvo::SoapAnswer status, const GenericMessage& answer, const kelvo::Prepared& prepared) {
            if (!self) {
                return;
            }
            // Looked up again by number: the session may have ended meanwhile.
            if (self->isSessionClosing()) {
                kelvo::klv(self->m_nSession,
                           QStringLiteral("%1 answer dropped, session ended").arg(self->m_name));
            } else {
                self->onDecoded(status, answer, prepared);
            }
            self->release2();
        });
}

void QKHttpCmdChannel::onDataComplete() {
    GenericMessage answer;
    const kelvo::SoapAnswer status = kelvo::decodeSoapAnswer(m_body, answer);
    kelvo::Prepared prepared;
    if (status == kelvo::SoapAnswer::Message) {
        if (const kelvo::PrepareAnswer prepare = preparer()) {
            prepared = prepare(answer);
        }
    }
    onDecoded(status, answer, prepared);
}

void QKHttpCmdChannel::onDecoded(kelvo::SoapAnswer status, const GenericMessage& answer,
                                 const kelvo::Prepared& prepared) {
    QKSession* session = getQKSession();
    if (!session) {
        klv(m_nSession, QStringLiteral("WARNING: received data but no session"));
        return;
    }
    m_bOutcome = true;
    switch (status) {
        case kelvo::SoapAnswer::Message:
            m_prepared = prepared;
            onResponse(*session, answer, answer.messageid());
            m_prepared.reset();
            return;
        case kelvo::SoapAnswer::InvalidXml:
            klv(m_nSession, QStringLiteral("invalid command response, invalid XML"));
            break;
        case kelvo::SoapAnswer::Empty:
            onResponseEmpty(*session);
            return;
        case kelvo::SoapAnswer::BadBase64:
            klv(m_nSession, QStringLiteral("!!!invalid command response, failed to decode response"));
            break;
        case kelvo::SoapAnswer::BadMessage:
            klv(m_nSession, QStringLiteral("!!!protobuf failed to parse command response"));
            break;
        case kelvo::SoapAnswer::NoMessageId:
            klv(m_nSession, QStringLiteral("!!!invalid command response, no message in protobuf"));
            break;
    }
    onCommandFailed(*session,
                    commandFailure(QKCommandFailure::Kind::ServerError, QStringLiteral("invalid answer")));
}

void QKHttpCmdChannel::onServerConnectionClosed() {
    // Closed before an answer, also where Qt does not count that an error: still a failure for the caller.
    if (!m_bOutcome) {
        fail(commandFailure(QKCommandFailure::Kind::NoAnswer,
                            QStringLiteral("connection closed without an answer")));
    }
    release2();
}

void QKHttpCmdChannel::onServerConnectionFailed(const QKChannelError& error) {
    const QString detail = QStringLiteral("connection failed: %1").arg(error.description);
    if (error.kind == QKChannelError::Kind::Tls) {
        // The PBX presents a certificate we do not trust (it changed since the login): nothing was sent,
        // and no other command, logout or reconnection would meet another one.
        const bool told = m_bOutcome;
        fail(commandFailure(QKCommandFailure::Kind::Certificate, detail));
        QKSession* session = getQKSession();
        if (!told && session && !isSessionClosing()) {
            session->onCommandTrustRefused(error.description, error.presented);
        }
    } else {
        fail(commandFailure(error.kind == QKChannelError::Kind::TooLarge ? QKCommandFailure::Kind::ServerError
                                                                         : QKCommandFailure::Kind::NoAnswer,
                            detail));
    }
    release2();
}

void QKHttpCmdChannel::onServerHttpError(int status) {
    fail(commandFailure(QKCommandFailure::Kind::ServerError, QStringLiteral("HTTP error %1").arg(status),
                        status));
    release2();
}
