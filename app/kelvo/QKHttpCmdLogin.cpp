/*
 * Runs the first login exchange and decides from the answer whether the login goes on, fails for
 * good or is tried again. composeRequest() sends the shared login fields, and onResponse() checks
 * the answer in a fixed order, where the first check that fails ends the step. Passing them all
 * hands the session a digest for the next step. Connection and HTTP errors go to the base class's
 * timeout() or refuseUntrusted(), which also mark the step as answered.
 */
#include "app/kelvo/QKHttpCmdLogin.h"

#include "app/kelvo/KelvoLog.h"
#include "app/kelvo/QKLoginRules.h"
#include "app/kelvo/QKSession.h"
#include "app/kelvo/QKText.h"
#include "app/schema/GenericMessage.pb.h"

using kelvo::klv;
using Kelvo::Notifications::GenericMessage;

QKHttpCmdLogin::QKHttpCmdLogin(int session) : QKHttpCmdLoginStep(session, QStringLiteral("Login")) {}

// Adds nothing to the fields composeLogin() sets, so the password is not in this message. Clearing
// useCookie keeps a cookie left from earlier out of the first request.
void QKHttpCmdLogin::composeRequest(QKSession& session, GenericMessage& msg, bool& useCookie) {
    composeLogin(session, msg);
    klv(m_nSession, QStringLiteral("LOGIN request:"));
    klv(m_nSession, QStringLiteral("      info:       [%1]").arg(session.clientInfo()));
    klv(m_nSession, QStringLiteral("      client ver: [%1]").arg(QLatin1String(kelvo::kClientVersion)));
    klv(m_nSession, QStringLiteral("      proto ver:  [%1]").arg(QLatin1String(kelvo::kProtocolVersion)));
    useCookie = false;
}

// Reports the refusal first and lets the release of this command close the session afterwards.
void QKHttpCmdLogin::fail(QKSession& session, bool notSupported, const QString& message) {
    session.onLoginFailed(notSupported, message);
    m_bCloseSessionOnRelease = true;
}

void QKHttpCmdLogin::onResponse(QKSession& session, const GenericMessage& answer, int messageId) {
    // Set before any check, so that the connection closing afterwards is not reported as a timeout
    // on top of the outcome chosen here.
    m_bAnswered = true;
    if (messageId != 200 || !answer.has_loginresponse()) {
        fail(session, false, {});
        return;
    }
    const auto& info = answer.loginresponse();
    // The PBX's texts are cut where they are read: the message is kept and shown as the login's failure.
    const QString validation = recordText(info.validationmessage(), recordtext::kReason);
    const QString nonce = QString::fromStdString(info.nonce());
    const QString serverVersion = recordText(info.serverversion());
    klv(m_nSession, QStringLiteral("LOGIN answer"));
    klv(m_nSession, QStringLiteral("      authenticated: [%1]").arg(info.isauthenticated() ? 1 : 0));
    klv(m_nSession, QStringLiteral("      ASP Cookie:    [%1]").arg(kelvo::secretShape(session.cookie())));
    klv(m_nSession, QStringLiteral("      nonce:         [%1]").arg(kelvo::secretShape(nonce)));
    klv(m_nSession,
        QStringLiteral("      server ver:    [%1]").arg(recordtext::forLog(info.serverversion())));
    klv(m_nSession,
        QStringLiteral("      message:       [%1]").arg(recordtext::forLog(info.validationmessage())));
    // Tested before the nonce and the version: an answer that says the client is unsupported ends
    // here even if it carries a usable nonce.
    if (info.has_validationmessage() && kelvo::saysClientNotSupported(validation)) {
        klv(m_nSession, QStringLiteral("LOGIN: failed, version of client is not supported"));
        fail(session, true, {});
        return;
    }
    const QString message = info.has_validationmessage() ? validation : QString();
    // This step sent no password, so only an unauthenticated answer with a nonce can lead on to
    // the next one. Anything else is a plain failure that carries the PBX's message.
    if (info.isauthenticated() || nonce.isEmpty()) {
        fail(session, false, message);
        return;
    }
    const kelvo::VersionCheck version =
        kelvo::checkServerVersion(info.has_serverversion() ? serverVersion : QString());
    // Stored before the support check, so the session knows the version of a refused PBX too; an
    // absent version is passed on as an empty string.
    session.setServerVersion(info.has_serverversion() ? serverVersion : QString(), version.protocol110);
    if (!version.supported) {
        klv(m_nSession, QStringLiteral("      PBX not supported, stopping Kelvo"));
        fail(session, true, message);
        return;
    }
    m_bCloseSessionOnRelease = false;
    // The digest covers the password followed directly by the nonce; swapping the two would give a
    // different value.
    session.onReqLoginDone(kelvo::md5(session.password() + nonce));
}

void QKHttpCmdLogin::onServerConnectionFailed(const QKChannelError& error) {
    klv(m_nSession, QStringLiteral("LOGIN server connection failed with code %1:\n%2")
                        .arg(error.code)
                        .arg(error.description));
    // A certificate failure is fully handled by refuseUntrusted(). Otherwise the delay is long
    // unless the error asks for a short reconnect.
    if (!refuseUntrusted(error)) {
        timeout(!error.asksShortReconnect());
    }
}

void QKHttpCmdLogin::onServerHttpError(int status) {
    klv(m_nSession, QStringLiteral("LOGIN server connection failed with HTTP error %1").arg(status));
    timeout();
}
