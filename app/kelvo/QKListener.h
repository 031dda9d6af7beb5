// The session's agent in the user interface: the session never calls the views in the middle of its own
// processing; it asks the listener, which acts 0.1 s later (status lines, the next requests, the lists for
// the open views). A callback whose session is gone does nothing.
//
// Main thread only. Owned by its session; pending callbacks die with it.
#pragma once

#include <QObject>

class QKSession;

class QKListener : public QObject {
    Q_OBJECT
public:
    explicit QKListener(QKSession* session) : m_session(session) {}
    void setSession(QKSession* session) { m_session = session; }

    // Session-state callbacks; the argument is the session number.
    void onQKSessionStarted(int session);
    void onQKSessionLoggingIn(int session);
    void onQKSessionAuthenticating(int session);
    void onQKSessionLoggedInSucceded(int session);
    void onQKSessionLoggingOut(int session);
    void onQKSessionDataSTART(int session);
    void onFirstMyExtensionInfoComplete(int session);

    // The periodic refresh of the three live lists (every session tick), and the abandoned-calls tick.
    void refreshCallsAndBridges(int session);
    void onAbandonedTimerElapsed(int session);
    // The phonebook re-fetch debounce has run out (QKSessionPhonebook.cpp).
    void onContactsTimerElapsed();

private:
    QKSession* m_session;
};
