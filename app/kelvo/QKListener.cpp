/*
 * Turns session events into work for the user interface: QKSession::notifyListener posts these
 * methods, and they set the status lines, start follow-up requests and refresh the views through
 * the hub. Each one first tests m_session, which the session's destructor sets to null. The
 * session number they receive is used for log lines; the work itself goes through m_session.
 */
#include "app/kelvo/QKListener.h"

#include "app/kelvo/KelvoLog.h"
#include "app/kelvo/QKHub.h"
#include "app/kelvo/QKSession.h"

using kelvo::klv;

void QKListener::onQKSessionStarted(int session) {
    if (!m_session) {
        return;
    }
    QKHub& hub = QKHub::instance();
    hub.statusChanged(hub.translate(QStringLiteral(".qk.connecting")));
    klv(session, QStringLiteral("session started"));
}

void QKListener::onQKSessionLoggingIn(int session) {
    if (!m_session) {
        return;
    }
    QKHub& hub = QKHub::instance();
    hub.statusChanged(hub.translate(QStringLiteral(".qk.connecting")));
    klv(session, QStringLiteral("session logging in"));
}

void QKListener::onQKSessionAuthenticating(int session) {
    if (m_session) {
        klv(session, QStringLiteral("session authenticating"));
    }
}

void QKListener::onQKSessionLoggedInSucceded(int session) {
    if (!m_session) {
        return;
    }
    QKHub::instance().onQKServerLoggedIn();
    klv(session, QStringLiteral("session logged in"));
}

void QKListener::onQKSessionLoggingOut(int session) {
    if (m_session) {
        klv(session, QStringLiteral("session logging out"));
    }
}

void QKListener::onQKSessionDataSTART(int session) {
    if (!m_session) {
        return;
    }
    klv(session, QStringLiteral("session START"));
    klv(session, QStringLiteral("data START"));
    // The request rule needs a started stream. onStreamStart sets that flag before it posts this
    // callback; a request made earlier would be refused.
    m_session->cmdGetMyExtensionInfo();
    QKHub& hub = QKHub::instance();
    hub.connectionStatusChanged(
        hub.translate(hub.useSIP() ? QStringLiteral(".msg.registering") : QStringLiteral(".msg.kelvoonly")),
        false, true);
    hub.notifyView(QKViewEvent::ChatColorScheme, *m_session);
}

void QKListener::onFirstMyExtensionInfoComplete(int) {
    // onGotMyExtensionInfo has already applied the record and passed it to the handlers when this
    // runs, so the follow-up can rely on the user's own data.
    if (m_session) {
        m_session->onFirstMyExtensionComplete();
    }
}

void QKListener::refreshCallsAndBridges(int) {
    // The lists reach the views only after the first full own-extension record.
    if (!m_session || !m_session->gotFullInfo()) {
        return;
    }
    QKHub& hub = QKHub::instance();
    hub.notifyView(QKViewEvent::ActiveCalls, *m_session);
    hub.notifyView(QKViewEvent::QueueCalls, *m_session);
    hub.notifyView(QKViewEvent::Bridges, *m_session);
}

void QKListener::onAbandonedTimerElapsed(int) {
    if (m_session) {
        m_session->cmdGetAbandonedQueueCallsCount();
    }
}
