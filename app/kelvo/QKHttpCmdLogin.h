// Login step one: request 100 without password and without cookie; the answer brings the nonce, the PBX's
// version and the session cookie. The answer's checks decide between going on to authentication, refusing
// the PBX (no reconnection) and a timeout (reconnection).
#pragma once

#include "app/kelvo/QKHttpCmdLoginStep.h"

class QKHttpCmdLogin : public QKHttpCmdLoginStep {
    Q_OBJECT
public:
    explicit QKHttpCmdLogin(int session);

protected:
    void composeRequest(QKSession& session, Kelvo::Notifications::GenericMessage& msg,
                        bool& useCookie) override;
    void onResponse(QKSession& session, const Kelvo::Notifications::GenericMessage& answer,
                    int messageId) override;
    void onServerConnectionFailed(const QKChannelError& error) override;
    void onServerHttpError(int status) override;

private:
    void fail(QKSession& session, bool notSupported, const QString& message);
};
