// What the two login steps (QKHttpCmdLogin, then QKHttpCmdAuth) share: request 100 with the user and the
// client's versions, and a connection lost before the answer, which counts as a login timeout (the session
// reconnects). Main thread only, like every command.
#pragma once

#include "app/kelvo/QKHttpCmdChannel.h"

class QKHttpCmdLoginStep : public QKHttpCmdChannel {
    Q_OBJECT
protected:
    QKHttpCmdLoginStep(int session, const QString& name);

    // Request 100 with the user and the client's versions; each step adds its own fields.
    static void composeLogin(QKSession& session, Kelvo::Notifications::GenericMessage& msg);
    // No answer will come: the session reconnects after the long delay (or the short one), and this command's
    // release closes it.
    void timeout(bool longDelay = true);
    // The PBX presented a certificate we do not trust: another handshake would meet the same one, so the
    // session waits for the user's trust instead of reconnecting. False for any other failure.
    bool refuseUntrusted(const QKChannelError& error);

    // A connection closed before any answer would otherwise leave the session logging in for good.
    void onServerConnectionClosed() override;
    // An answer that cannot be read or is too large counts as none; the login's own path tells the user.
    void onCommandFailed(QKSession& session, const QKCommandFailure& failure) override;

    bool m_bAnswered = false;
};
