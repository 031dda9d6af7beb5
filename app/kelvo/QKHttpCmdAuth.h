// Login step two: request 100 with the digest of password and first nonce, with the cookie. A positive answer
// brings the session id and the second nonce, from which the stream's pass is made.
#pragma once

#include "app/kelvo/QKHttpCmdLoginStep.h"

class QKHttpCmdAuth : public QKHttpCmdLoginStep {
    Q_OBJECT
public:
    QKHttpCmdAuth(int session, const QString& passwordHash);

protected:
    void composeRequest(QKSession& session, Kelvo::Notifications::GenericMessage& msg,
                        bool& useCookie) override;
    void onResponse(QKSession& session, const Kelvo::Notifications::GenericMessage& answer,
                    int messageId) override;
    void onServerConnectionClosed() override;
    void onServerConnectionFailed(const QKChannelError& error) override;
    void onServerHttpError(int status) override;

private:
    QString m_strPasswordHash;
};
