// What the API client asks of the engine hub: the session lookup by number, the current-session slot, the
// display's status lines, the views it pushes to, and a few preferences. The application core implements it;
// tests install a recording fake. The defaults describe "no hub": nothing is open, nothing happens.
//
// Main thread only, except currentDirectory().
#pragma once

#include <QString>
#include <memory>

#include "app/kelvo/QKCommandFailure.h"

class QKDirectory;
class QKSession;

// What a view or window is told by the session or its listener.
enum class QKViewEvent {
    RecentsNeedData,     // recents tab: the session is ready for its requests
    WebclientLinks,      // web-client conferences tab: links changed
    ConferencesChanged,  // scheduled-conferences tab
    ActiveCalls,         // active-calls panel: onQKGotActiveCalls
    QueueCalls,          // queue calls panel and wallboard
    Bridges,             // presence tab and extensions grid: onQKGotBridges2
    ChatColorScheme,     // open chat windows redraw
    ContactsChanged,     // recents (re-match), active-calls and queue panels, chat list: onContactsChanged
    ConferenceWindowBridges,  // conference scheduling window: onQKGotBridges2 once the local bridge is known
    ChatStatusChanged,        // chat window manager: onChatStatusChanged
};

enum class QKView {
    GreetingsWindow,
    RecentsTab,
    ScheduledConferencesTab,
    WebclientTab,
    RecordingsTab,
    ActiveCallsPanel,
    BusyLampPanel
};

struct QKCallRecordSet;
class FwProfileManager;

class QKHub {
public:
    virtual ~QKHub() = default;

    static QKHub& instance();
    // The installed hub's translation of a Latin-1 key.
    static QString translated(const char* key) { return instance().translate(QString::fromLatin1(key)); }
    // nullptr restores the defaults.
    static void setInstance(QKHub* hub);

    // ---- Sessions ----
    // The session with this number while it is the current one, else null (PhoneEngine::qkGetSession).
    virtual QKSession* qkGetSession(int number) {
        (void)number;
        return nullptr;
    }
    virtual QKSession* currentSession() const { return nullptr; }
    virtual void setCurrentSession(QKSession* session) { (void)session; }
    // Any thread: the current session's directory, which stays valid while the caller holds it (see
    // QKSessionSlot); null without a current session.
    virtual std::shared_ptr<QKDirectory> currentDirectory() const { return nullptr; }
    virtual void onQKServerConnected(const QString& accountKey) { (void)accountKey; }
    virtual void onQKServerLoggedIn() {}
    // A session's notification stream started or stopped (the session counts as logged in while it runs).
    virtual void onQKStreamStateChanged(QKSession& session) { (void)session; }
    // The session is gone: grey the panels (its account is still the active one) or empty them.
    virtual void qkGrayListeners() {}
    virtual void qkClearListeners() {}
    // Per-session bookkeeping of the hub (abandoned calls, queue membership, badge, updates window).
    virtual void onSessionGone(bool accountChanged) { (void)accountChanged; }
    // The session's update manifest is fetched (once per session), and the offered image downloaded into the
    // Updates folder on the user's request (at most once per session). Both belong to that session.
    virtual void startUpdateCheck(const QString& manifestUrl, int session) {
        (void)manifestUrl;
        (void)session;
    }
    virtual void startUpdateDownload(const QString& rootUrl, const QString& fileName, int session) {
        (void)rootUrl;
        (void)fileName;
        (void)session;
    }

    // ---- Display and windows ----
    virtual void statusChanged(const QString& text) { (void)text; }  // gdOnQKStatusChanged
    virtual void connectionStatusChanged(const QString& text, bool error, bool active) {
        (void)text;
        (void)error;
        (void)active;
    }
    // A command did not do what was asked, or may not have: no answer (the PBX got it at most once; nothing
    // retries it), a refusal, a server error or a refused certificate. `command` is its log name. The
    // display says which.
    virtual void onQKCommandFailed(const QString& command, const QKCommandFailure& failure) {
        (void)command;
        (void)failure;
    }
    virtual void showIncompatibleVersionWindow() {}
    virtual void closeIncompatibleVersionWindow() {}
    virtual void aboutInfoChanged() {}
    virtual bool isViewOpen(QKView view) const {
        (void)view;
        return false;
    }
    virtual bool recentsWantQueueHistory() const { return false; }
    virtual void notifyView(QKViewEvent event, QKSession& session) {
        (void)event;
        (void)session;
    }
    virtual void onAppIdleChanged() {}
    // The busy-lamp text of the own extension, to the busy-lamp panel (sent only while it is open).
    virtual void onGotBLFs(const QString& text) { (void)text; }
    virtual void checkScheduledConferencesView() {}

    // ---- Environment ----
    virtual QString translate(const QString& key) const { return key; }
    virtual QString userAgent() const { return QStringLiteral("QorPhone for MAC 15.0.37002.0"); }
    virtual bool hasNetwork() const { return true; }
    virtual bool useSIP() const { return true; }
    virtual bool apiStartsBeforeSIP() const { return false; }  // Preferences m_bUseKelvo
    // The SIP side's in-office registration mode: -1 undetermined, 0 out of office, 1 in office.
    virtual int inOfficeRegisteredMode() const { return -1; }
    virtual bool isCriticalStop() const { return false; }

    // ---- Extension list ----
    virtual void onQKGotExtensions() {}  // the forwarding-profile manager rebuilds its destinations
    // The line manager re-evaluates the current line against the conference number.
    virtual void onConferenceRefresh(bool post) { (void)post; }
    virtual void postSessionHasConferenceNumber() {}  // "kSessionHasConferenceNumber"

    // ---- Own extension ----
    virtual FwProfileManager* fwProfileManager() { return nullptr; }  // the client's one profile manager
    virtual void onQueueLoggedInChanged() {}
    virtual void onSIPMissedCall(int count) { (void)count; }
    virtual void extensionInfoChanged() {}  // gdOnQKExtensionInfoChanged: quick-meeting links changed

    // ---- Queues ----
    virtual void setIsQueueMember(bool member) { (void)member; }
    // The PBX's count of the user's abandoned queue calls (PhoneEngine::onAbandonedQueueCall).
    virtual void onAbandonedQueueCall(int count) { (void)count; }
    // A refused queue log-in or log-out, to the queue panel; `error` is null without a PBX text.
    virtual void onQKToggleQueueStatusFailed(const QString& error, const QString& op) {
        (void)error;
        (void)op;
    }

    // ---- Calls ----
    // The line manager shows the recording state on the call that carries the leg's tag.
    virtual void onQKCallRecordSet(const QKCallRecordSet& set) { (void)set; }
    // A refused drop or barge-in, to the active-calls view or (not from there) the queue-calls view; a view
    // that is not open ignores it. `error` is null when the PBX gave no text.
    virtual void onQKActiveCallCmdFailed(bool fromActiveCalls, const QString& error, const QString& op) {
        (void)fromActiveCalls;
        (void)error;
        (void)op;
    }
};
