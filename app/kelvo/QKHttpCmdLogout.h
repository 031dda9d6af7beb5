// Logout: request 101 alone, with the cookie. It goes out although the session is closing, and its release
// ends the session whatever happened to the exchange.
#pragma once

#include "app/kelvo/QKHttpCmdChannel.h"

class QKHttpCmdLogout : public QKHttpCmdChannel {
    Q_OBJECT
public:
    explicit QKHttpCmdLogout(int session);

protected:
    void composeRequest(QKSession& session, Kelvo::Notifications::GenericMessage& msg,
                        bool& useCookie) override;
    void onResponse(QKSession& session, const Kelvo::Notifications::GenericMessage& answer,
                    int messageId) override;
};
