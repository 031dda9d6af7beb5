/*
 * Sends the logout message with nothing but its id and only logs what comes back; the flags set in
 * the constructor, not the answer, decide the session's end.
 */
#include "app/kelvo/QKHttpCmdLogout.h"

#include "app/kelvo/KelvoLog.h"
#include "app/schema/GenericMessage.pb.h"

QKHttpCmdLogout::QKHttpCmdLogout(int session) : QKHttpCmdChannel(session, QStringLiteral("Logout")) {
    m_bCloseSessionOnRelease = true;
    m_bIgnoreClosing = true;
}

void QKHttpCmdLogout::composeRequest(QKSession&, Kelvo::Notifications::GenericMessage& msg, bool&) {
    msg.set_messageid(101);
}

void QKHttpCmdLogout::onResponse(QKSession&, const Kelvo::Notifications::GenericMessage&, int messageId) {
    kelvo::klv(m_nSession, QStringLiteral("HTTP Logout channel answered message id: %1").arg(messageId));
}
