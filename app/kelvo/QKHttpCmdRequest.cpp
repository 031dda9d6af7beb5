/*
 * Turns functions supplied by the caller into a command: one fills the request, another takes the
 * answer. Each constructor sets one kind of answer function and leaves the other empty, and
 * onResponse() picks by which is set.
 */
#include "app/kelvo/QKHttpCmdRequest.h"

#include "app/kelvo/KelvoLog.h"
#include "app/kelvo/QKSessionHandlers.h"
#include "app/schema/GenericMessage.pb.h"

QKHttpCmdRequest::QKHttpCmdRequest(int session, const QString& name, int messageId,
                                   QKSession::Compose compose, QKSession::Answer answer)
    : QKHttpCmdChannel(session, name),
      m_messageId(messageId),
      m_compose(std::move(compose)),
      m_answer(std::move(answer)) {}

// With this constructor preparer() returns a real function, and its result reaches the answer
// function through prepared().
QKHttpCmdRequest::QKHttpCmdRequest(int session, const QString& name, int messageId,
                                   QKSession::Compose compose, QKSession::Prepare prepare,
                                   QKSession::PreparedAnswer answer)
    : QKHttpCmdChannel(session, name),
      m_messageId(messageId),
      m_compose(std::move(compose)),
      m_prepare(std::move(prepare)),
      m_preparedAnswer(std::move(answer)) {}

void QKHttpCmdRequest::composeRequest(QKSession& session, Kelvo::Notifications::GenericMessage& msg, bool&) {
    msg.set_messageid(m_messageId);
    if (m_compose) {
        m_compose(session, msg);
    }
}

void QKHttpCmdRequest::onResponse(QKSession& session, const Kelvo::Notifications::GenericMessage& answer,
                                  int messageId) {
    kelvo::klv(m_nSession,
               QStringLiteral("HTTP %1 channel answered message id: %2").arg(name()).arg(messageId));
    if (m_preparedAnswer) {
        m_preparedAnswer(session, answer, messageId, prepared());
    } else if (m_answer) {
        m_answer(session, answer, messageId);
    }
    // Handlers run after the command's own function, so they see the session as that function left
    // it; a session without handlers skips this.
    if (QKSessionHandlers* handlers = session.handlers()) {
        handlers->onAnswer(session, name(), answer, messageId);
    }
}
