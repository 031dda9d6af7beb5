/*
 * Gives both login steps one way to end without an answer. m_bAnswered is the shared state:
 * whichever path settles the step sets it, and the closing and failure handlers report a timeout
 * only while it is still false.
 */
#include "app/kelvo/QKHttpCmdLoginStep.h"

#include "app/kelvo/QKLoginRules.h"
#include "app/kelvo/QKSession.h"
#include "app/schema/GenericMessage.pb.h"

using Kelvo::Notifications::GenericMessage;

QKHttpCmdLoginStep::QKHttpCmdLoginStep(int session, const QString& name) : QKHttpCmdChannel(session, name) {}

void QKHttpCmdLoginStep::composeLogin(QKSession& session, GenericMessage& msg) {
    msg.set_messageid(100);
    auto* login = msg.mutable_loginrequest();
    login->set_user(session.extension().toStdString());
    login->set_clientversion(kelvo::kClientVersion);
    login->set_clientinfo(session.clientInfo().toStdString());
    login->set_protocolversion(kelvo::kProtocolVersion);
}

void QKHttpCmdLoginStep::timeout(bool longDelay) {
    m_bAnswered = true;
    if (QKSession* session = getQKSession()) {
        session->onReqLoginTimeout(longDelay);
    }
    // Set even when the session is no longer found, so the release always asks for the close.
    m_bCloseSessionOnRelease = true;
}

bool QKHttpCmdLoginStep::refuseUntrusted(const QKChannelError& error) {
    if (error.kind != QKChannelError::Kind::Tls) {
        return false;
    }
    // Both flags go up before the session is told, so nothing that follows from that call can turn
    // the refusal into a timeout.
    m_bAnswered = true;
    m_bCloseSessionOnRelease = true;
    if (QKSession* session = getQKSession()) {
        session->onTrustRefused(error.description, error.presented);
    }
    return true;
}

void QKHttpCmdLoginStep::onServerConnectionClosed() {
    if (!m_bAnswered) {
        timeout();
    }
    release2();
}

void QKHttpCmdLoginStep::onCommandFailed(QKSession&, const QKCommandFailure&) {
    if (!m_bAnswered) {
        timeout();
    }
}
