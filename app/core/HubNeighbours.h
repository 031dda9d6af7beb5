// What the hub calls in the subsystems around it: the API session, the engine bridge, the lines, the
// accounts, the sound and network managers, the window framework and the chat windows. The real classes
// implement these small interfaces; tests use recording fakes. Everything here is called on the main thread.
// Data the hub only passes through (contacts, profiles, menu items) travels as QVariant.
#pragma once

#include <QString>
#include <QVariant>
#include <QVariantList>

class QAction;

// What the hub needs of a picked number (the model's PickedNumber) to dial it.
struct DialPick {
    QString number;
    QString bridgedNumber;  // with the PBX bridge prefix applied; the number when empty
    QVariant contact;
    bool bActivateUI = false;
    QString getBridgedNumber() const { return bridgedNumber.isEmpty() ? number : bridgedNumber; }
};

// What the hub needs of a call that may draw the user's attention or launch the external application
// (OldSipCall's fields; the hub sets m_bAppLaunched so the application starts once per call).
struct IncomingCallInfo {
    bool m_bAppLaunched = false;
    bool m_bIsIncoming = false;
    int m_nVCECallStatus = 0;
    QString m_remoteExt;
    QString m_remoteName;
};

// The current API session (QKSession).
class IApiSession {
public:
    virtual ~IApiSession() = default;
    virtual bool isLogged() const = 0;
    virtual bool isClosing() const = 0;
    virtual void incRefCount() = 0;
    virtual void decRefCount() = 0;
    virtual void release2(bool full) = 0;
    virtual void onTimer() = 0;
    virtual void onSIPRegistered() = 0;

    virtual bool canManageRecordings() const = 0;
    virtual bool canCallRecording() const = 0;
    virtual bool canWebclientConferences() const = 0;
    virtual bool chatEnabled() const = 0;
    virtual bool hasUpdates() const = 0;
    virtual bool queueIsLoggedIn() const = 0;
    virtual void cmdSetQueueLoggedIn(bool in) = 0;
    virtual void setMenuQueueState(QAction* item, bool state) = 0;
    virtual int newVoicemailsCount() const = 0;
    virtual void cmdGetFolder(int folder) = 0;
    virtual void getActiveCalls(bool flag) = 0;
    virtual void getQueueCalls(bool flag) = 0;
    virtual void getPresence(bool flag) = 0;
    virtual void cmdGetCallHistory(bool full) = 0;
    virtual void cmdGetChatMessages2(const QString& a, const QString& b, bool flag) = 0;
    virtual void cmdDownloadUpdate() = 0;
    virtual void cmdResetMissedCalls() = 0;
    virtual QString webMeetingParams() const = 0;
    virtual QString getWebMeetingQuickLink(bool flag) const = 0;
    virtual QString webMeetingOpenLink() const = 0;
    virtual void getWebclientLinks(QVariantList& links) const = 0;
    virtual QString privateConferenceNumber() const = 0;
    virtual QString conferenceExtension() const = 0;
    virtual void initFwProfileDest(QVariant& dest) = 0;
    virtual int idleTimeout() const = 0;
    virtual bool getIdleParams(int* a, int* b) const = 0;
    virtual QVariant lookupNumber(const QString& number, bool flag) const = 0;
    virtual void getSearchMatches(QVariantList& matches, const QString& text) const = 0;
    virtual QVariant presenceItem(const QVariant& contact) const = 0;
    // The display menu's request for the welcome e-mail.
    virtual void cmdRequestWelcomeEmail(bool) {}
};

// The engine bridge (VCESipEngine).
class IEngineBridge {
public:
    virtual ~IEngineBridge() = default;
    virtual void configure() = 0;
    virtual void destroy() = 0;
    virtual void vceUnregister() = 0;
    virtual bool defaultAccountRegistered() const = 0;
    virtual QString pbxVersion() const = 0;
    // The session with that number, through the bridge's connector; nullptr when none.
    virtual IApiSession* getSession(int number) const = 0;
};

// The line manager (PhoneLineManager). Lines are named by index.
class ILineManager {
public:
    virtual ~ILineManager() = default;
    virtual bool isIdle(int line) const = 0;
    virtual bool isIdle2(int line) const = 0;
    virtual bool isAvailableLines(bool countInUse) const = 0;
    virtual void dropAllLines() = 0;
    virtual void openNewLineAndCall(const QString& number) = 0;
    virtual int openNewLineForAttendedTransfer(int line) = 0;
    virtual void UIEnterDivertCallMode(int line) = 0;
    virtual void UIEnterTransferCallMode(int line, bool hold) = 0;
    virtual void UIExitTransferCallMode(int line, bool keepHold) = 0;
    virtual void onAccountWillRestart() = 0;
};

// The accounts manager (SIPAccountsManager).
class IAccountsManager {
public:
    virtual ~IAccountsManager() = default;
    virtual void init() = 0;
    virtual void loadAccounts() = 0;
    virtual bool hasAccountFiles() const = 0;
    virtual bool hasActiveFileAccount() const = 0;
    virtual bool hasActiveAccounts() const = 0;
    // The hub itself goes on 0.1 s later; when a re-provisioning started here ends, the manager calls
    // SIPEngineListener::onReprovisionComplete(mode) once more.
    virtual void launchReprovision(int mode) = 0;
    virtual void startProvisioning() = 0;
    virtual bool abbaStartSipEngine(bool fromRestart, int mode) = 0;
    virtual void onServerConnected(const QString& key) = 0;
    virtual void importFromDocuments(const QString& path) = 0;
    virtual void checkImportCertificate(const QString& path) = 0;
    virtual QString currentAccountName(bool flag) const = 0;
    virtual bool currentAccountChanged() const = 0;
    virtual void saveSuccessfulNetwork() = 0;
    // The active account's re-provisioning download is under way.
    virtual bool isReprovisioning() const { return false; }
};

// The sound manager (SIPSoundManager).
class ISoundManager {
public:
    virtual ~ISoundManager() = default;
    virtual void init() = 0;
    virtual void ringingStop() = 0;
    virtual void dialtoneStop() = 0;
    virtual void refreshDefaultInputDeviceEx(bool flag) = 0;
    virtual void refreshDefaultOutputDeviceEx(bool flag) = 0;
    virtual void onPreferencesChanged(bool flag) = 0;
};

// The network monitor (SIPNetworkManager) as the hub sees it.
struct NetworkState {
    int kind = 0;  // 0 no usable interface, 1 a usable one
    QString address = QStringLiteral("127.0.0.1");
    QString ssid;
    QString bssid;
};

class INetworkMonitor {
public:
    virtual ~INetworkMonitor() = default;
    virtual void init() = 0;
    virtual void reset() = 0;
    virtual bool hasNetwork() const = 0;
    virtual NetworkState current() const = 0;
};

// The opened-windows manager.
class IOpenedWindows {
public:
    virtual ~IOpenedWindows() = default;
    virtual void restoreWindows() = 0;
    virtual void updateAll() = 0;
    virtual void onAppWillTerminate() = 0;
    virtual void onAltTab() = 0;
    virtual void onCloseWindow() = 0;
    virtual void onAppReceivedDocument() = 0;
    // A call (or, with nullptr, an announced update) wants the user: the launch hand-off, then the main
    // window brought forward or the desktop's attention request.
    virtual void onRequireUserAttention(IncomingCallInfo* call) = 0;
};

// Opens a window by its interface name (ModalWindowController::doModeless).
class IWindowOpener {
public:
    virtual ~IWindowOpener() = default;
    virtual void doModeless(const QString& name, const QVariant& userData) = 0;
    // Whether a window is registered under the name (menus that open it stay disabled otherwise).
    virtual bool canOpen(const QString& /*name*/) const { return false; }
};

// The layout store (PersistLayout).
class ILayoutStore {
public:
    virtual ~ILayoutStore() = default;
    virtual bool load() = 0;
    virtual bool save() = 0;
};

// The forwarding-profile manager.
class IFwProfileManager {
public:
    virtual ~IFwProfileManager() = default;
    virtual void onEnterIdle() = 0;
    virtual void onExitIdle() = 0;
    virtual void onSessionClosed() = 0;
    virtual QVariant getFwProfileByType(int type) const = 0;
    virtual bool isFwProfileSelected(const QVariant& profile) const = 0;
    virtual void selectFwProfile(int id) = 0;
    virtual void selectFwProfile2(int id, const QString& message, bool isOverride) = 0;
    // The image name of the current profile's status picture; empty when there is none.
    virtual QString getFwCurrentProfileImage() const { return {}; }
};

// The chat-window manager.
class IChatWindows {
public:
    virtual ~IChatWindows() = default;
    virtual void closeAllChatWindows() = 0;
    virtual void grayChatContent() = 0;
    virtual void onColorSchemeChanged() = 0;
    // The display's chat icon: the party of the most recent conversation with unread messages (empty when
    // none), opening that conversation, and the extension info's change.
    virtual QString getMostRecentNewChatName() const { return {}; }
    virtual void openMostRecentNewChat() {}
    virtual void onQKExtensionInfoChanged() {}
};
