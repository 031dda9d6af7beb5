// Recording fakes of everything the hub talks to. Every fake appends "<name>.<operation>" to one shared log,
// so tests can check both what was called and in which order.
#pragma once

#include "app/core/Desktop.h"
#include "app/core/HubNeighbours.h"
#include "app/core/HubViews.h"

#include <QObject>
#include <QStringList>
#include <QWidget>
#include <memory>

struct CallLog {
    QStringList calls;
    void add(const QString& what) { calls << what; }
    int count(const QString& what) const { return calls.count(what); }
    void clear() { calls.clear(); }
};

class Recorder {
public:
    Recorder(CallLog& log, QString name) : m_log(log), m_name(std::move(name)) {}
    void rec(const char* op) const { m_log.add(m_name + '.' + QLatin1String(op)); }

protected:
    CallLog& m_log;
    QString m_name;
};

class FakeSession : public QObject, public IApiSession, public Recorder {
public:
    explicit FakeSession(CallLog& log) : Recorder(log, "session") {}
    bool logged = true;
    int idle = 0;
    int voicemails = 7;
    bool updates = false;
    bool chat = true;
    QVariant contact;

    bool isLogged() const override { return logged; }
    bool isClosing() const override { return false; }
    void incRefCount() override { rec("incRefCount"); }
    void decRefCount() override { rec("decRefCount"); }
    void release2(bool) override { rec("release2"); }
    void onTimer() override { rec("onTimer"); }
    void onSIPRegistered() override { rec("onSIPRegistered"); }
    bool canManageRecordings() const override { return true; }
    bool canCallRecording() const override { return true; }
    bool canWebclientConferences() const override { return true; }
    bool chatEnabled() const override { return chat; }
    bool hasUpdates() const override { return updates; }
    bool queueIsLoggedIn() const override { return true; }
    void cmdSetQueueLoggedIn(bool) override { rec("cmdSetQueueLoggedIn"); }
    void setMenuQueueState(QAction*, bool) override { rec("setMenuQueueState"); }
    int newVoicemailsCount() const override { return voicemails; }
    void cmdGetFolder(int) override { rec("cmdGetFolder"); }
    void getActiveCalls(bool) override { rec("getActiveCalls"); }
    void getQueueCalls(bool) override { rec("getQueueCalls"); }
    void getPresence(bool) override { rec("getPresence"); }
    void cmdGetCallHistory(bool) override { rec("cmdGetCallHistory"); }
    void cmdGetChatMessages2(const QString&, const QString&, bool) override { rec("cmdGetChatMessages2"); }
    void cmdDownloadUpdate() override { rec("cmdDownloadUpdate"); }
    void cmdResetMissedCalls() override { rec("cmdResetMissedCalls"); }
    QString webMeetingParams() const override { return "{\"bitrate_default\": 512}"; }
    QString getWebMeetingQuickLink(bool) const override { return "https://pbx/quick"; }
    QString webMeetingOpenLink() const override { return ""; }
    void getWebclientLinks(QVariantList& links) const override { links << QString("link"); }
    QString privateConferenceNumber() const override { return "*1234"; }
    QString conferenceExtension() const override { return "800"; }
    void initFwProfileDest(QVariant&) override { rec("initFwProfileDest"); }
    int idleTimeout() const override { return idle; }
    bool getIdleParams(int* a, int*) const override {
        if (a)
            *a = 9;
        return true;
    }
    QVariant lookupNumber(const QString&, bool) const override { return contact; }
    void getSearchMatches(QVariantList& m, const QString&) const override { m << QString("match"); }
    QVariant presenceItem(const QVariant&) const override { return QString("presence"); }
};

class FakeEngineBridge : public IEngineBridge, public Recorder {
public:
    explicit FakeEngineBridge(CallLog& log) : Recorder(log, "engine") {}
    bool registered = false;
    void configure() override { rec("configure"); }
    void destroy() override { rec("destroy"); }
    void vceUnregister() override { rec("vceUnregister"); }
    bool defaultAccountRegistered() const override { return registered; }
    QString pbxVersion() const override { return "73"; }
    IApiSession* getSession(int) const override { return nullptr; }
};

class FakeLineManager : public ILineManager, public Recorder {
public:
    explicit FakeLineManager(CallLog& log) : Recorder(log, "lines") {}
    bool idle = true;
    bool idle2 = true;
    bool available = true;
    int attendedLine = 1;
    bool isIdle(int) const override { return idle; }
    bool isIdle2(int) const override { return idle2; }
    bool isAvailableLines(bool) const override { return available; }
    void dropAllLines() override { rec("dropAllLines"); }
    void openNewLineAndCall(const QString& n) override { m_log.add("lines.openNewLineAndCall " + n); }
    int openNewLineForAttendedTransfer(int) override {
        rec("openNewLineForAttendedTransfer");
        return attendedLine;
    }
    void UIEnterDivertCallMode(int) override { rec("UIEnterDivertCallMode"); }
    void UIEnterTransferCallMode(int, bool hold) override {
        m_log.add(QString("lines.UIEnterTransferCallMode hold=%1").arg(hold));
    }
    void UIExitTransferCallMode(int, bool keep) override {
        m_log.add(QString("lines.UIExitTransferCallMode keep=%1").arg(keep));
    }
    void onAccountWillRestart() override { rec("onAccountWillRestart"); }
};

class FakeAccounts : public IAccountsManager, public Recorder {
public:
    explicit FakeAccounts(CallLog& log) : Recorder(log, "accounts") {}
    bool files = true;
    bool activeFile = true;
    bool active = true;
    bool mayStart = true;
    bool changed = false;
    void init() override { rec("init"); }
    void loadAccounts() override { rec("loadAccounts"); }
    bool hasAccountFiles() const override { return files; }
    bool hasActiveFileAccount() const override { return activeFile; }
    bool hasActiveAccounts() const override { return active; }
    void launchReprovision(int) override { rec("launchReprovision"); }
    void startProvisioning() override { rec("startProvisioning"); }
    bool abbaStartSipEngine(bool, int) override {
        rec("abbaStartSipEngine");
        return mayStart;
    }
    void onServerConnected(const QString&) override { rec("onServerConnected"); }
    void importFromDocuments(const QString& p) override { m_log.add("accounts.importFromDocuments " + p); }
    void checkImportCertificate(const QString& p) override {
        m_log.add("accounts.checkImportCertificate " + p);
    }
    QString currentAccountName(bool) const override { return "Office"; }
    bool currentAccountChanged() const override { return changed; }
    void saveSuccessfulNetwork() override { rec("saveSuccessfulNetwork"); }
};

class FakeSound : public ISoundManager, public Recorder {
public:
    explicit FakeSound(CallLog& log) : Recorder(log, "sound") {}
    void init() override { rec("init"); }
    void ringingStop() override { rec("ringingStop"); }
    void dialtoneStop() override { rec("dialtoneStop"); }
    void refreshDefaultInputDeviceEx(bool) override { rec("refreshIn"); }
    void refreshDefaultOutputDeviceEx(bool) override { rec("refreshOut"); }
    void onPreferencesChanged(bool) override { rec("onPreferencesChanged"); }
};

class FakeNetwork : public INetworkMonitor, public Recorder {
public:
    explicit FakeNetwork(CallLog& log) : Recorder(log, "network") {}
    bool network = true;
    void init() override { rec("init"); }
    void reset() override { rec("reset"); }
    bool hasNetwork() const override { return network; }
    NetworkState current() const override { return NetworkState{1, "192.0.2.10", "office", "aa:bb"}; }
};

class FakeOpenedWindows : public IOpenedWindows, public Recorder {
public:
    explicit FakeOpenedWindows(CallLog& log) : Recorder(log, "windows") {}
    void restoreWindows() override { rec("restoreWindows"); }
    void updateAll() override { rec("updateAll"); }
    void onAppWillTerminate() override { rec("onAppWillTerminate"); }
    void onAltTab() override { rec("onAltTab"); }
    void onCloseWindow() override { rec("onCloseWindow"); }
    void onAppReceivedDocument() override { rec("onAppReceivedDocument"); }
    void onRequireUserAttention(IncomingCallInfo*) override { rec("onRequireUserAttention"); }
};

class FakeOpener : public IWindowOpener, public Recorder {
public:
    explicit FakeOpener(CallLog& log) : Recorder(log, "open") {}
    void doModeless(const QString& name, const QVariant& data) override {
        m_log.add("open." + name + (data.isValid() ? " " + data.toString() : QString()));
    }
};

class FakeLayout : public ILayoutStore, public Recorder {
public:
    explicit FakeLayout(CallLog& log) : Recorder(log, "layout") {}
    bool load() override {
        rec("load");
        return false;
    }
    bool save() override {
        rec("save");
        return true;
    }
};

class FakeFw : public IFwProfileManager, public Recorder {
public:
    explicit FakeFw(CallLog& log) : Recorder(log, "fw") {}
    void onEnterIdle() override { rec("onEnterIdle"); }
    void onExitIdle() override { rec("onExitIdle"); }
    void onSessionClosed() override { rec("onSessionClosed"); }
    QVariant getFwProfileByType(int) const override { return QString("profile"); }
    bool isFwProfileSelected(const QVariant&) const override { return true; }
    void selectFwProfile(int) override { rec("selectFwProfile"); }
    void selectFwProfile2(int, const QString&, bool) override { rec("selectFwProfile2"); }
};

class FakeChats : public IChatWindows, public Recorder {
public:
    explicit FakeChats(CallLog& log) : Recorder(log, "chats") {}
    void closeAllChatWindows() override { rec("closeAll"); }
    void grayChatContent() override { rec("grayChatContent"); }
    void onColorSchemeChanged() override { rec("onColorSchemeChanged"); }
};

// A window or view in a slot: records every message it gets (a null data argument is written "nil").
template <class Base = IHubView>
class FakeViewT : public QObject, public Base, public Recorder {
public:
    FakeViewT(CallLog& log, const QString& name) : Recorder(log, name) {}
    QWidget* hubWindow() override { return nullptr; }
    void closeWindow() override { rec("closeWindow"); }
    void onColorSchemeChanged() override { rec("onColorSchemeChanged"); }
    void switchToTab(int t) override { m_log.add(QString("%1.switchToTab %2").arg(m_name).arg(t)); }
    void setTab(int t) override { m_log.add(QString("%1.setTab %2").arg(m_name).arg(t)); }
    void onUpdates() override { rec("onUpdates"); }
    void onTimer() override { rec("onTimer"); }
    void onConnectionLost() override { rec("onConnectionLost"); }
    void onMissedCall() override { rec("onMissedCall"); }
    void onNewChatsChanged() override { rec("onNewChatsChanged"); }
    void onAbandonedQueueCall() override { rec("onAbandonedQueueCall"); }
    void onGotBLFs(const QVariant& d) override { data("onGotBLFs", d); }
    void onQKGotBridges2(const QVariant& d) override { data("onQKGotBridges2", d); }
    void onQKGotConferences(const QVariant& d) override { data("onQKGotConferences", d); }
    void onCallHistoryChanged(const QVariant& d) override { data("onCallHistoryChanged", d); }
    void onQueueCallHistoryChanged(const QVariant& d) override { data("onQueueCallHistoryChanged", d); }
    void onQKGotFullVoicemails(const QVariant& d) override { data("onQKGotFullVoicemails", d); }
    void onQKGotRecordings(const QVariant& d) override { data("onQKGotRecordings", d); }
    void onQKGotFullContacts(const QVariant& d) override { data("onQKGotFullContacts", d); }
    void onQKGotActiveCalls(const QVariant& d) override { data("onQKGotActiveCalls", d); }
    void onQKGotQueueCalls2(const QVariant& d) override { data("onQKGotQueueCalls2", d); }
    void onQueuesStats(const QVariant& d) override { data("onQueuesStats", d); }
    void onQKGotChats(const QVariant& d) override { data("onQKGotChats", d); }
    void onGotGreetings(const QVariant& d) override { data("onGotGreetings", d); }

protected:
    void data(const char* op, const QVariant& d) {
        m_log.add(QString("%1.%2 %3").arg(m_name, QLatin1String(op), d.isValid() ? d.toString() : "nil"));
    }
};
using FakeView = FakeViewT<IHubView>;

class FakeMainView : public FakeViewT<IMainView> {
public:
    FakeMainView(CallLog& log) : FakeViewT<IMainView>(log, "main") {}
    void startupShowKeyboard(bool, bool) override { rec("startupShowKeyboard"); }
    void startupCreatePresenceView() override { rec("startupCreatePresenceView"); }
    void onQKAccountNameChanged() override { rec("onQKAccountNameChanged"); }
    void promptNewAccount() override { rec("promptNewAccount"); }
};

class FakeDisplay : public FakeViewT<IGenericDisplay> {
public:
    FakeDisplay(CallLog& log) : FakeViewT<IGenericDisplay>(log, "display") {}
    void gdMakeFirstResponder(bool) override { rec("gdMakeFirstResponder"); }
    void gdOnTimer() override { rec("gdOnTimer"); }
    void gdOnQKConnectionStatusChanged(const QString& s, bool, bool) override {
        m_log.add("display.status " + s);
    }
    void gdOnMissedCall() override { rec("gdOnMissedCall"); }
    void gdOnAbandonedQueueCall() override { rec("gdOnAbandonedQueueCall"); }
    void gdOnQKQueueStatusChanged() override { rec("gdOnQKQueueStatusChanged"); }
    void gdOnQueueMemberStatusChanged() override { rec("gdOnQueueMemberStatusChanged"); }
    void gdOnQKVoicemailsChanged() override { rec("gdOnQKVoicemailsChanged"); }
    void gdOnABPickedContact(const DialPick& p, double delay) override {
        m_log.add(QString("display.pick %1 after %2").arg(p.number).arg(delay));
    }
    void gdOnPasteFromHotkey() override { rec("gdOnPasteFromHotkey"); }
    void gdOnOutsideNumber(const QString& n) override { m_log.add("display.dialField " + n); }
};

class FakeActivity : public ISystemActivity, public Recorder {
public:
    explicit FakeActivity(CallLog& log) : Recorder(log, "activity") {}
    void setKeepAwake(bool on) override { m_log.add(QString("activity.keepAwake %1").arg(on)); }
};

class FakeBusy : public IBusyIndicator {
public:
    bool busy = false;
    void setBusy(bool b) override { busy = b; }
    bool isBusy() const override { return busy; }
};

class FakeHotKey : public IGlobalHotKey, public Recorder {
public:
    explicit FakeHotKey(CallLog& log) : Recorder(log, "hotkey") {}
    int error = 0;
    int install(int digit) override {
        m_log.add(QString("hotkey.install %1").arg(digit));
        return error;
    }
    void uninstall() override { rec("uninstall"); }
    QString frontSelection() override { return "+44 20 7946 0000"; }
};

class FakeLauncher : public IProcessLauncher {
public:
    struct Start {
        QString program;
        QStringList args;
    };
    std::vector<Start> starts;
    QStringList opened;
    QString chrome;
    bool startDetached(const QString& program, const QStringList& args) override {
        starts.push_back({program, args});
        return true;
    }
    bool openUrl(const QString& url) override {
        opened << url;
        return true;
    }
    QString findExecutable(const QString& name) override {
        return name == "google-chrome" ? chrome : QString();
    }
};
