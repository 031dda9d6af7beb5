// A command whose request is filled by a function and whose answer goes to the session's handlers under the
// command's name: the shape of every plain request of the session (GetServerTime, GetExtensions …).
#pragma once

#include "app/kelvo/QKHttpCmdChannel.h"
#include "app/kelvo/QKSession.h"

class QKHttpCmdRequest : public QKHttpCmdChannel {
    Q_OBJECT
public:
    // `compose` fills the payload; without it only MessageId is sent.
    QKHttpCmdRequest(int session, const QString& name, int messageId, QKSession::Compose compose,
                     QKSession::Answer answer = {});
    QKHttpCmdRequest(int session, const QString& name, int messageId, QKSession::Compose compose,
                     QKSession::Prepare prepare, QKSession::PreparedAnswer answer);

protected:
    void composeRequest(QKSession& session, Kelvo::Notifications::GenericMessage& msg,
                        bool& useCookie) override;
    void onResponse(QKSession& session, const Kelvo::Notifications::GenericMessage& answer,
                    int messageId) override;
    kelvo::PrepareAnswer preparer() const override { return m_prepare; }

private:
    int m_messageId;
    QKSession::Compose m_compose;
    QKSession::Answer m_answer;
    QKSession::Prepare m_prepare;
    QKSession::PreparedAnswer m_preparedAnswer;
};
