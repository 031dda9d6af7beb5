// A command whose request is filled by one function and whose answer goes to another: the shape of the
// requests that handle their own answers (contact editing, files, conferences, history, chat). `answer` gets
// null for an empty reply (no CallResult); a failure without a usable answer goes to `failed` (when given)
// after the hub.
// The session's handlers see the answer too, after `answer`.
//
// Main thread only; deletes itself after release like every command.
#pragma once

#include <functional>

#include "app/kelvo/QKHttpCmdChannel.h"
#include "app/kelvo/QKSession.h"

class QKHttpCmdCall : public QKHttpCmdChannel {
    Q_OBJECT
public:
    QKHttpCmdCall(int session, const QString& name, int messageId, QKSession::Compose compose,
                  QKSession::CallAnswer answer, QKSession::Failed failed = {});

protected:
    void composeRequest(QKSession& session, Kelvo::Notifications::GenericMessage& msg,
                        bool& useCookie) override;
    void onResponse(QKSession& session, const Kelvo::Notifications::GenericMessage& answer,
                    int messageId) override;
    void onResponseEmpty(QKSession& session) override;
    void onCommandFailed(QKSession& session, const QKCommandFailure& failure) override;

private:
    int m_messageId;
    QKSession::Compose m_compose;
    QKSession::CallAnswer m_answer;
    QKSession::Failed m_failed;
};
