#include "app/kelvo/QKHttpCmdAuth.h"

#include "app/kelvo/KelvoLog.h"
#include "app/kelvo/QKLoginRules.h"
#include "app/kelvo/QKSession.h"
#include "app/kelvo/QKText.h"
#include "app/schema/GenericMessage.pb.h"

using kelvo::klv;
using Kelvo::Notifications::GenericMessage;

QKHttpCmdAuth::QKHttpCmdAuth(int session, const QString& passwordHash)
    : QKHttpCmdLoginStep(session, QStringLiteral("Auth")), m_strPasswordHash(passwordHash) {}

void QKHttpCmdAuth::composeRequest(QKSession& session, GenericMessage& msg, bool&) {
    composeLogin(session, msg);
    msg.mutable_loginrequest()->set_password(m_strPasswordHash.toStdString());
}

void QKHttpCmdAuth::onResponse(QKSession& session, const GenericMessage& answer, int messageId) {
    m_bAnswered = true;
    const auto& info = answer.loginresponse();
    const QString nonce = QString::fromStdString(info.nonce());
    if (messageId != 200 || !answer.has_loginresponse() || !info.isauthenticated() || nonce.isEmpty()) {
        m_bCloseSessionOnRelease = true;
        session.onAuthFailed();
        return;
    }
    const QString sessionId = QString::fromStdString(info.sessionid());
    klv(m_nSession, QStringLiteral("AUTH succeeded"));
    klv(m_nSession, QStringLiteral("AUTH: authenticated: [1]"));
    klv(m_nSession, QStringLiteral("AUTH: nonce:         [%1]").arg(kelvo::secretShape(nonce)));
    klv(m_nSession, QStringLiteral("AUTH: session id:    [%1]").arg(kelvo::secretShape(sessionId)));
    klv(m_nSession,
        QStringLiteral("AUTH: addp timeout:  [%1]").arg(info.has_addptimeout() ? info.addptimeout() : -1));
    klv(m_nSession,
        QStringLiteral("AUTH: validation msg:[%1]").arg(recordtext::forLog(info.validationmessage())));
    // The session id goes into the stream's request line: one with control characters is refused.
    for (QChar c : sessionId) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f) {
            klv(m_nSession, QStringLiteral("AUTH: session id with control characters refused"));
            m_bCloseSessionOnRelease = true;
            session.onAuthFailed();
            return;
        }
    }
    m_bCloseSessionOnRelease = false;
    session.onReqAuthDone(sessionId, kelvo::md5(session.password() + nonce));
}

void QKHttpCmdAuth::onServerConnectionClosed() {
    if (!m_bAnswered) {
        klv(m_nSession, QStringLiteral("AUTH server closed the connection without answer"));
    }
    QKHttpCmdLoginStep::onServerConnectionClosed();
}

void QKHttpCmdAuth::onServerConnectionFailed(const QKChannelError& error) {
    klv(m_nSession, QStringLiteral("AUTH server connection failed:\n%1").arg(error.description));
    // The certificate may have changed since the first step.
    if (!refuseUntrusted(error)) {
        timeout();
    }
}

void QKHttpCmdAuth::onServerHttpError(int status) {
    klv(m_nSession, QStringLiteral("AUTH server connection failed with HTTP error %1").arg(status));
    timeout();
}
