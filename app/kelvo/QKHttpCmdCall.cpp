#include "app/kelvo/QKHttpCmdCall.h"

#include "app/kelvo/QKSessionHandlers.h"
#include "app/schema/GenericMessage.pb.h"

QKHttpCmdCall::QKHttpCmdCall(int session, const QString& name, int messageId, QKSession::Compose compose,
                             QKSession::CallAnswer answer, QKSession::Failed failed)
    : QKHttpCmdChannel(session, name),
      m_messageId(messageId),
      m_compose(std::move(compose)),
      m_answer(std::move(answer)),
      m_failed(std::move(failed)) {}

void QKHttpCmdCall::composeRequest(QKSession& session, Kelvo::Notifications::GenericMessage& msg, bool&) {
    msg.set_messageid(m_messageId);
    if (m_compose) {
        m_compose(session, msg);
    }
}

void QKHttpCmdCall::onResponse(QKSession& session, const Kelvo::Notifications::GenericMessage& answer,
                               int messageId) {
    if (m_answer) {
        m_answer(session, &answer, messageId);
    }
    if (QKSessionHandlers* handlers = session.handlers()) {
        handlers->onAnswer(session, name(), answer, messageId);
    }
}

void QKHttpCmdCall::onResponseEmpty(QKSession& session) {
    if (m_answer) {
        m_answer(session, nullptr, 0);
    }
}

void QKHttpCmdCall::onCommandFailed(QKSession& session, const QKCommandFailure& failure) {
    QKHttpCmdChannel::onCommandFailed(session, failure);
    if (m_failed) {
        m_failed(failure);
    }
}
