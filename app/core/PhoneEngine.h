// The application's hub: the one PhoneEngine that every window and subsystem reaches through `theEngine`.
// It holds a slot for every window and view others must reach (auto-nulling), the managers of the
// neighbouring subsystems (behind the interfaces of HubNeighbours.h, wired by whoever builds the
// application), the colour scheme's colours and images, the data folders, the version strings and the small
// shared state.
//
// Two phases: the constructor only sets plain values (no Qt GUI object may exist yet); init() runs in main
// once the application object exists, and shutdown() replaces the process-exit destructor. Main thread only;
// UIPostEvent is the one entry that other threads may call.
#pragma once

#include "app/core/ColorScheme.h"
#include "app/core/Desktop.h"
#include "app/core/HubNeighbours.h"
#include "app/core/HubSlot.h"
#include "app/core/HubViews.h"
#include "app/core/NSImageHolder.h"

#include <QColor>
#include <QCursor>
#include <QFont>
#include <QPixmap>
#include <QString>
#include <QVariantList>
#include <functional>
#include <memory>

class MainLoop;
class Preferences;
class TranslationManager;
class SIPEngineListener;

class PhoneEngine {
public:
    static constexpr int kNoPendingRestart = -12345;

    PhoneEngine();
    virtual ~PhoneEngine();
    PhoneEngine(const PhoneEngine&) = delete;
    PhoneEngine& operator=(const PhoneEngine&) = delete;

    // ---- 1. Window and view slots ----
    HubSlot<IHubView> m_mainWindow;
    HubSlot<IMainView> m_mainView;
    HubSlot<IHubView> m_linesView;
    HubSlot<IGenericDisplay> m_display;
    HubSlot<IHubView> m_toolbarView;
    HubSlot<IHubView> m_compactStatusView;
    HubSlot<IHubView> m_presenceView;
    HubSlot<IHubView> m_contactsView;
    HubSlot<IHubView> m_recentsView;
    HubSlot<IHubView> m_voicemailsView;
    HubSlot<IHubView> m_chatsView;
    HubSlot<IHubView> m_recordingsView;
    HubSlot<IHubView> m_scheduledConferencesView;
    HubSlot<IHubView> m_webclientConferencesView;
    HubSlot<IHubView> m_accountsWindow;
    HubSlot<IHubView> m_settingsWindow;
    HubSlot<IHubView> m_forwardingRulesView;
    HubSlot<IHubView> m_aboutWindow;
    HubSlot<IHubView> m_updatesWindow;
    HubSlot<IHubView> m_update14Window;
    HubSlot<IHubView> m_activeCallsView;
    HubSlot<IHubView> m_queueCallsView;
    HubSlot<IHubView> m_conferenceWindow;
    HubSlot<IHubView> m_newContactWindow;
    HubSlot<IHubView> m_drSetWindow;
    HubSlot<IHubView> m_greetingsWindow;
    HubSlot<IHubView> m_chatComposerWindow;
    HubSlot<IHubView> m_chatSettingsWindow;
    HubSlot<IHubView> m_blfView;
    HubSlot<IHubView> m_switchboardSettingsWindow;
    HubSlot<IHubView> m_switchboardWindow;
    HubSlot<IHubView> m_wallboardView;
    HubSlot<IHubView> m_swUserView;
    HubSlot<IHubView> m_recordStateView;

    // ---- 2. Colours, images, cursor (see ColorScheme.h) ----
#define QP_X(member, dark, light) QColor member;
    QP_SCHEME_COLOURS(QP_X)
#undef QP_X
    QColor m_clrRed, m_clrTooltipText, m_clrSwitchboardHighlight, m_clrWhite;
    QColor m_clrToolbarBackground, m_clrToolbar, m_clrToolbarButton;
    double m_fAnonymousPictureAlpha = 0.0;
    double m_fUserPictureAlpha = 0.0;
#define QP_X(member, holder, dark, light) std::conditional_t<holder, NSImageHolderPtr, QPixmap> member;
    QP_SCHEME_IMAGES(QP_X)
#undef QP_X
#define QP_X(member, holder, name) std::conditional_t<holder, NSImageHolderPtr, QPixmap> member;
    QP_FIXED_IMAGES(QP_X)
    QP_TOOLBAR_IMAGES(QP_X)
#undef QP_X
    QCursor m_cursorFinger;
    double m_fRowHeight = 0.0;
    COLORSCHEME m_schemeDark;
    COLORSCHEME m_schemeLight;
    const COLORSCHEME* m_pScheme = nullptr;
    int m_nScheme = -1;

    // ---- 3. Fonts ----
    QFont m_fontArial12;
    QFont m_fontSystem12;

    // ---- 4. Paths ----
    QString m_strLastImportFolder, m_strDocuments, m_strDataFolder, m_strUpdatesFolder, m_strProfilesFolder;
    QString m_strOldProfilesFolder, m_strRecordingsFolder, m_strLastGreetingFolder, m_strLogsFolder;
    QString m_strCertificatesFolder;

    // ---- 5. System and version strings ----
    qint64 m_nStartTime = 0;
    QString m_strOSName, m_strOSVersion, m_strVersion, m_strDownloadedUpdate, m_strPendingURLNumber;
    QString m_strUserAgent, m_strAboutVersion, m_strMacUserAgent, m_strExePath;

    // ---- 6. Flags, counters, managers ----
    bool m_bUpdateDialogShown = false;
    bool m_bAsleep = false;
    bool m_bWaking = false;
    bool m_bWakePending = false;
    bool m_bIdle = false;
    bool m_bFirstProvisioning = true;
    bool m_bNetworkKnown = false;
    int m_nPendingRestartMode = kNoPendingRestart;
    int m_nTransferMode = 0;
    bool m_bTransferSent = false;
    int m_nAttTransferLine = -1;
    bool m_bAutoAnswer = false;
    bool m_bQueueMember = false;
    bool m_bRelaunch = false;
    int m_nLastEvent = 0;
    int m_nPrevEvent = 0;
    int m_nMissedCalls = 0;
    int m_nAbandonedCalls = -1;
    bool m_bAbandonedSeen = false;
    int m_nNewChats = 0;
    QVariantList m_swBridgesActive;
    QVariantList m_swBridges;
    bool m_bWaitMainThread = true;
    bool m_bTickParity = false;
    int m_nTicks = 0;
    int m_nBusyTicks = 0;
    bool m_bHidden = false;
    bool m_hotKeyRef = false;  // a hot key is registered
    bool m_bStartupLayout = true;
    bool m_bKeyboardShown = false;
    bool m_bCompactStatusShown = false;
    bool m_bMainWindowKey = false;
    bool m_bBLFLayout = false;
    bool m_bMouseChecks = true;

    // Owned by the hub.
    std::unique_ptr<Preferences> m_prefs;
    std::unique_ptr<TranslationManager> m_translationManager;
    std::unique_ptr<SIPEngineListener> m_listener;
    std::unique_ptr<IEngineBridge> m_sipEngine;   // from makeEngineBridge, at first show
    std::unique_ptr<ILineManager> m_lineManager;  // from makeLineManager, at first show
    bool m_keepAliveTimer = false;                // the 30 s keep-awake chain runs

    // Wired by the application (non-owning; nullptr means absent and every call to it is skipped).
    HubSlot<IApiSession> m_session;  // the session sets and clears it
    IAccountsManager* m_accountsManager = nullptr;
    ISoundManager* m_soundManager = nullptr;
    INetworkMonitor* m_networkManager = nullptr;
    IOpenedWindows* m_openedWindows = nullptr;
    IWindowOpener* m_windowOpener = nullptr;
    ILayoutStore* m_layout = nullptr;
    IFwProfileManager* m_fwProfileManager = nullptr;
    IChatWindows* m_chatWindows = nullptr;
    std::function<std::unique_ptr<IEngineBridge>()> makeEngineBridge;
    std::function<std::unique_ptr<ILineManager>(int lines)> makeLineManager;
    // Desktop services (app/platform or fakes).
    ISystemActivity* m_systemActivity = nullptr;
    IBusyIndicator* m_busyIndicator = nullptr;
    IGlobalHotKey* m_hotKey = nullptr;
    IProcessLauncher* m_launcher = nullptr;
    // The loop of every delayed step; MainLoop::instance() when unset. Set it before anything is scheduled.
    MainLoop* m_loop = nullptr;

    // ---- Start-up and shutdown: folders, log files ----
    void init();
    void shutdown();
    void createFolders();
    void initLogfiles();
    // Reopens standard error on the system log ("a+", 0600). Tests turn the redirect off.
    static void redirectStandardError(const QString& path);
    std::function<void(const QString&)> redirectStderr = &PhoneEngine::redirectStandardError;
    void deleteVersion12();
    void keepAliveCallback();
    QString getUserAgent() const {
        return m_strUserAgent;
    }
    QString getMacUserAgent() const {
        return m_strMacUserAgent;
    }
    MainLoop& loop() const;
    QObject* guard() const {
        return m_guard.get();
    }

    // ---- Application life cycle: start, first window, quit ----
    void setExePath(const QString& path) {
        m_strExePath = path;
    }
    void onApplicationDidStart();
    void initBusyIndicator();
    void onApplicationFirstShown();
    void quitApp(bool relaunch);
    void onAppWillTerminate();
    void onApplicationWillTerminate();
    void onAppWillSleep();
    void onAppDidWake();
    void onAppDidHide();
    void onAppDidUnhide();
    void onAppDidIdle();
    void onAppDidUnidle();
    void onAppIdleChanged();
    // The main window to close for quitApp (the main window's close path calls onAppWillTerminate).
    std::function<void()> closeMainWindow;
    // Opens a file with the desktop's default application (the downloaded update at quit).
    std::function<void(const QString&)> openFile;
    // Puts text on the clipboard (the hot key's copy of the front selection).
    std::function<void(const QString&)> setClipboardText;
    // Init's import of the address book of the desktop (DeviceAddressBook::importContacts).
    std::function<void()> importDeviceContacts;
    // The model's part of two openers: a new conference for the session's private conference (its PIN and id
    // copied) with the participants, and a new contact with the number as its mobile number, edited.
    std::function<QVariant(const QVariantList& participants)> makePrivateConference;
    std::function<void(const QString& number)> editNewContact;
    // The user asked to register again: an API connection stopped after a refused password or certificate
    // may connect again at the restart that follows.
    std::function<void()> qkAllowReconnect;

    // ---- Network changes, engine restarts and the PBX session's log-in; the hub's timer ----
    void onNetworkChanged();
    void restartWholeEngine2(int mode);
    // "Register again" from a menu or the accounts window: says in the display that registration starts,
    // lets a stopped API connection try again, and restarts the whole engine.
    void reregisterByUser();
    void controlledRestart(int mode);
    void qkSessionCreate2(bool fromRestart, int mode);
    void onQKServerLoggedIn();
    void onTimer();
    void triggerBusyIndicator();

    // ---- The PBX session: its rights, its requests, the phonebook and the notices ----
    bool qkHasQKSesssion() const;
    IApiSession* qkGetSession(int number) const;
    bool qkIsClosing() const;
    void qkLockUse(bool lock);
    bool qkCapCanManageRecordings() const;
    bool qkCapCallRecording() const;
    bool qkCapWebclientConferences() const;
    bool qkQueueIsLoggedIn() const;
    void qkSetQueueLoggedIn(bool in);
    void qkSetMenuQueueState(QAction* item, bool state);
    int qkGetNewVoicemailsCount() const;
    void qkGetRecordings();
    void qkGetGreetings();
    void qkGetActiveCalls(bool flag);
    void qkGetQueueCalls(bool flag);
    void qkGetPresence(bool flag);
    void qkGetCallHistory(bool full, bool now);
    void refreshCallHistory(bool full);
    void qkGetChatMessages(const QString& a, const QString& b, bool flag);
    void qkDownloadUpdate();
    QVariant qkGetWebMeetingParams() const;
    QString getWebMeetingQuickLink(bool flag) const;
    QString getWebMeetingOpenLink() const;
    void getWebclientLinks(QVariantList& links) const;
    QString getPrivateConferenceNumber() const;
    QString getConferenceExtension() const;
    QVariant qkGetFwProfile(int type) const;
    bool qkIsFwProfileSelected(const QVariant& profile) const;
    void qkSetFwProfile(int id);
    void qkSetFwProfile(int id, const QString& message, bool isOverride);
    void qkInitFwProfileDest(QVariant& dest);
    int qkGetIdleTimeout() const;
    bool qkGetIdleParams(int* a, int* b) const;
    QVariant ABLookupNumber(const QString& number, bool flag) const;
    void ABGetSearchMatches(QVariantList& matches, const QString& text) const;
    QVariant ABGetPresenceItem(const QVariant& contact) const;
    bool ABCanAddToPhonebook(const QString& number) const;
    QString getCurrentAccountName(bool flag) const;
    void setAutoAnswer(bool on);
    void onQKServerConnected(const QString& key);
    void onQueueLoggedInChanged();
    void setIsQueueMember(bool member);
    void onQKGotVoicemails(const QVariant& list);
    void onSIPMissedCall(int n);
    void onAbandonedQueueCall(int n);
    void clearAbandonedQueueCallsFlag();
    void qkGrayListeners();
    void qkClearListeners();
    void pushNotice(int kind);
    void removeNotice(int kind);

    // ---- Opening the windows ----
    void switchToPhoneView();
    void switchToAccountsWindow();
    void switchToSettingsWindow(int tab);
    void switchToForwardingRulesView();
    void switchToGreetingsWindow();
    void switchToAboutWindow();
    void switchToUpdatesWindow();
    void switchToUpdate14Window();
    void switchToChatComposerWindow();
    void switchToChatSettingsWindow();
    void switchToSwitchboardSettingsWindow();
    void switchToSwitchboardWindow(int tab);
    void switchToV15NewConferenceWindow(const QVariant& conference);
    void switchToNewContactWindow(const QVariant& contact);
    void switchToDRSetWindow(bool callOnClose);
    // Opens the conference window on a private conference with these participants (logged in only).
    void switchToV15PrivateConferenceWindow(const QVariantList& participants);
    void showNewContact(const QString& number);
    void switchToPresenceView();
    void switchToContactsView();
    void switchToCallHistoryView(int which);
    void switchToVoicemailsView();
    void onVoicemailClick();
    void switchToChatBriefView();
    void switchToRecordingsView();
    void switchToScheduledConferencesView(bool flag);
    void checkScheduledConferencesView();
    void showCompactStatus();
    void switchToStartupKeypad();
    void switchToStartupMode(bool) {}
    bool shouldShowUpdateDialog() const;
    void onAltTab();
    void onCloseWindow();
    // Runs `task` on the main thread; waits only when asked and m_bWaitMainThread allows it.
    void UIPostEvent(std::function<void()> task, bool wait);
    void UIPostDelayedEvent(std::function<void()> task, double seconds);
    void onAppGotURLNumber(const QString& number);
    bool onAppGotFile(const QString& path);
    bool onAppGotCertificate(const QString& path);
    void UISendNumberAndMakeCall(const DialPick& pick);
    void onSIPRegistered();
    void UIEnterDivertCallMode(int line);
    void UIEnterTransferCallMode(int line, bool blind);
    void UIExitTransferCallMode(int line, bool keepHold);
    void UIClearTransferCallMode(int line, bool flag);
    void installHotKey();
    void uninstallHotKey();
    void appCopySel();
    bool canPerformSIP() const;
    bool canPlayOnPhone() const;
    bool canProceedIntercom() const {
        return true;
    }
    bool openChromeURL(const QString& address);
    void getAboutInfo();
    QString pathForRecordingsFile(const QString& name, bool mustExist) const;
    QString pathForProfileFile(const QString& name, bool mustExist) const;
    QString pathForUpdateFile(const QString& name, bool mustExist) const;
    void onRequireUserAttentionForIncomingCall(IncomingCallInfo& call);

    // ---- Colour schemes ----
    void setScheme(int scheme, bool redraw);
    void setToolbarScheme(bool redraw);

private:
    void makeFixedImages();
    void postNoticeMissed();
    void postNoticeAbandoned();
    void onOutsideNumberReceived(const QString& number);

    std::unique_ptr<QObject> m_guard;  // delayed steps die with the hub
};

// The current hub (the first one constructed, until it is destroyed).
extern PhoneEngine* theEngine;
