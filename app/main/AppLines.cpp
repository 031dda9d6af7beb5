// The line side of the assembly: the account facade and its call records, the engine bridge and the line
// manager the hub creates at first show, each environment filled with the hub, the sound side, the accounts
// and the API session. Window-side hooks reach the views through the hub's slots.
#include <QGuiApplication>

#include "app/accounts/SIPAccountsManager.h"
#include "app/core/CoreLog.h"
#include "app/core/PhoneEngine.h"
#include "app/core/Preferences.h"
#include "app/core/SIPNetworkManager.h"
#include "app/core/ToolsUi.h"
#include "app/kelvo/QKConnector.h"
#include "app/kelvo/QKSession.h"
#include "app/lines/OldSipAccount.h"
#include "app/lines/PhoneLineManager.h"
#include "app/lines/SIPSoundManager.h"
#include "app/lines/SIPSoundTones.h"
#include "app/lines/VCECall.h"
#include "app/lines/VCESipEngine.h"
#include "app/main/ApiSessionAdapter.h"
#include "app/main/AppServices.h"
#include "app/main/MainWindowServices.h"
#include "app/main/UiLines.h"
#include "app/mainwindow/CompactDisplayView.h"
#include "app/mainwindow/DisplayPanel.h"
#include "app/mainwindow/LastDials.h"
#include "app/mainwindow/PhoneLineView.h"
#include "app/mainwindow/PhoneMainView.h"
#include "app/mainwindow/PhoneMainWindow.h"
#include "app/mainwindow/UiNotifications.h"
#include "app/platform/ITonePlayer.h"

namespace {

// A logged-in session, or nullptr.
QKSession* liveSession(QKConnector& connector) {
    // The test here is on closing alone; the log-in state is not looked at. Callers ask again at
    // each use instead of keeping the pointer, because the connector can replace or drop its
    // session between two calls.
    QKSession* s = connector.session();
    return s && !s->isClosing() ? s : nullptr;
}

// A call asks for the user's attention through the opened-windows manager: the hub's launch hand-off (it
// may note that it launched the program), then the main window brought forward or the desktop's request.
void requireUserAttention(PhoneEngine& hub, OldSipCall& call) {
    // The handler works on this copy of the call's fields, not on the call itself, so a change it
    // makes to any field but m_bAppLaunched is lost.
    IncomingCallInfo info;
    info.m_bAppLaunched = call.m_bAppLaunched;
    info.m_bIsIncoming = call.m_bIsIncoming;
    info.m_nVCECallStatus = call.m_nVCECallStatus;
    info.m_remoteExt = call.m_remoteExt;
    info.m_remoteName = call.m_remoteName;
    // The windows manager takes precedence; without one the hub handles the same structure
    // directly, so the request is handed on in both cases.
    if (hub.m_openedWindows)
        hub.m_openedWindows->onRequireUserAttention(&info);
    else
        hub.onRequireUserAttentionForIncomingCall(info);
    // Copies the mark back, since the handler may have set it in info. Without this the call would
    // not remember the launch at its next request for attention.
    call.m_bAppLaunched = info.m_bAppLaunched;
}

}  // namespace

// The cast is unchecked: it relies on the hub's slot being filled by makeEngineBridge, which
// builds this very type. Null while the slot is empty, so callers test the result.
VCESipEngine* AppServices::engineBridge() const {
    return static_cast<VCESipEngine*>(m_hub.m_sipEngine.get());
}

// Unchecked like engineBridge, and resting on makeLineManager as the slot's source. Null until the
// hub has stored the manager, which is after makeLineManager has returned.
PhoneLineManager* AppServices::lineManager() const {
    return static_cast<PhoneLineManager*>(m_hub.m_lineManager.get());
}

// Tells one receiver: the main window's phone view if there is a window, otherwise the display.
// With neither, the change is dropped.
void AppServices::accountRegStateChanged() {
    if (m_mainWindow)
        m_mainWindow->phoneView()->onAccountRegStateChanged();
    else if (IDisplayPanel* d = display())
        d->gdRenderLineStatus();
}

// Null both when the hub has no display and when its display is of a type that does not implement
// the panel interface.
IDisplayPanel* AppServices::display() const {
    return dynamic_cast<IDisplayPanel*>(m_hub.m_display.get());
}

// Finds the window-side wrapper by the address of the line it wraps. A null line, or one from a
// manager whose wrappers have been replaced, gives nullptr, so receivers of the result must accept
// null.
UiLine* AppServices::uiLine(const PhoneLine* line) const {
    for (const auto& l : m_uiLines)
        if (&l->line() == line)
            return l.get();
    return nullptr;
}

// Gets from the interface pointer back to the concrete wrapper by searching the owned list rather
// than casting, so a pointer that is not in the list yields nullptr.
UiLine* AppServices::uiLine(const IUiLine* line) const {
    for (const auto& l : m_uiLines)
        if (l.get() == line)
            return l.get();
    return nullptr;
}

IUiLineManager* AppServices::uiLineManager() const {
    return m_uiLineManager.get();
}

IUiAudio& AppServices::uiAudio() const {
    return *m_uiAudio;
}

IUiConferenceSession& AppServices::uiConference() const {
    return *m_uiConference;
}

// Needs wireLines to have run, because the line manager, audio and conference objects handed over
// are created there. The window gets plain pointers while ownership stays with this object, so
// these members must live as long as the window uses them.
PhoneMainWindow* AppServices::makeMainWindow(CompactDisplayView& display) {
    // Made before deps is filled, since deps takes their raw pointers. A second call would destroy
    // the previous pair, so a window built earlier must no longer be using them by then.
    m_windowTones = std::make_unique<AppWindowTones>(*m_tones, [this](IUiLine* l) { return uiLine(l); });
    m_mainViewServices = std::make_unique<AppMainViewServices>(*m_accounts, *m_connector);
    MainWindowDeps deps;
    deps.lineManager = m_uiLineManager.get();
    deps.audio = m_uiAudio.get();
    deps.conference = m_uiConference.get();
    deps.tones = m_windowTones.get();
    deps.services = m_mainViewServices.get();
    deps.profiles = m_fwProfiles.get();
    deps.tabs = m_tabs;
    deps.display = &display;
    deps.displayWidget = &display;
    m_mainWindow = PhoneMainWindow::create(m_hub, deps);
    return m_mainWindow;
}

// Hands the display unowned pointers; called before wireLines, it would pass on a null line
// manager and audio.
void AppServices::wireDisplay(CompactDisplayView& display) const {
    display.setLineManager(m_uiLineManager.get());
    display.setAudio(m_uiAudio.get());
    display.setLastDials(m_lastDials.get());
}

// Must run before the hub creates its engine bridge or line manager, because it installs the two
// factories for them. The closures look up the line manager, bridge and session when called, not
// now, which is why they can be set up before those objects exist.
void AppServices::wireLines() {
    // The closures below capture this reference and outlive the function. It names the m_hub
    // object itself, so they stay usable as long as the hub exists.
    PhoneEngine& hub = m_hub;
    AccountFacadeEnv a;
    a.activate = [](PhoneLine* l) { l->activate(); };
    a.openCurrentLine = [this]() -> PhoneLine* {
        return lineManager() ? lineManager()->openCurrentLine() : nullptr;
    };
    // m_account is still unset while this closure is being built; it is read at call time, after
    // the facade has been created further down.
    a.takeIncomingCall = [this]() -> PhoneLine* {
        return lineManager() ? lineManager()->takeIncomingCall(m_account.get()) : nullptr;
    };
    a.setLineStatus = [](PhoneLine* l, int s) { l->m_nVCECallStatus = s; };
    a.lineCallId = [](PhoneLine* l) { return l->m_callId; };
    a.setTransferStatus = [](PhoneLine* l, int s) { l->m_nTransferStatus = s; };
    a.setLastDial = [this](const QString& number) { m_lastDials->setLastDial(number); };
    a.setTransferStarted = [&hub] { hub.m_bTransferSent = true; };
    a.onSIPRegistered = [&hub] { hub.onSIPRegistered(); };
    // With no network manager the network counts as present, so a missing monitor does not hold
    // back calls or registration.
    a.hasNetwork = [&hub] { return !hub.m_networkManager || hub.m_networkManager->hasNetwork(); };
    a.wakingUp = [&hub] { return hub.m_bWaking; };
    a.apiDivert = [this](int apiId, const QString& number) {
        QKSession* s = liveSession(*m_connector);
        return s && s->cmdCallDivert(apiId, number, 0);
    };
    // A reference into a, not a copy: what is set through r travels with a when it is moved into
    // the account, so all record hooks must be filled before that move.
    CallRecordEnv& r = a.recordEnv;
    r.isCurrentLine = [](PhoneLine* l) { return l->m_bCurrent2; };
    r.isConferenceLine = [](PhoneLine* l) { return l->m_bIsConferenceLine; };
    r.markConferenceLine = [](PhoneLine* l) { l->m_bIsConferenceLine = true; };
    r.lineIndex = [](PhoneLine* l) { return l->m_nLineIdx; };
    r.setTransferStatus = [](PhoneLine* l, int s) { l->m_nTransferStatus = s; };
    r.callStateChanged = [](PhoneLine* l, OldSipCall* c) { l->onVCECallStateChanged(c); };
    r.answer = [](PhoneLine* l) { l->onKeyClickAnswer(); };
    // Looks the manager up at the moment of release, since a call may end when the hub has none;
    // the request is then ignored.
    r.releaseLine = [this](PhoneLine* l) {
        if (lineManager())
            lineManager()->releaseLineFromEndCall(l);
    };
    r.hasSession = [&hub] { return hub.qkHasQKSesssion(); };
    r.conferenceExtension = [&hub] { return hub.getConferenceExtension(); };
    r.privateConferenceNumber = [&hub] { return hub.getPrivateConferenceNumber(); };
    r.autoAnswer = [&hub] { return hub.m_bAutoAnswer; };
    r.canProceedIntercom = [&hub] { return hub.canProceedIntercom(); };
    r.microphonePresent = [this] { return m_sound->isMicrophonePresent(); };
    r.intercomStart = [this](std::function<void()> action) { m_tones->intercomStart(std::move(action)); };
    r.busyStart = [this] { m_tones->busyStart(); };
    r.requireUserAttention = [&hub](OldSipCall* call) { requireUserAttention(hub, *call); };
    // Moves the finished environment away, so neither a nor r may be used after this line.
    m_account = std::make_unique<OldSipAccount>(std::move(a));

    // A call's record key asks the hub's session at each press: the rights follow log-ins and log-outs, and
    // a session that closed during the call is simply not found.
    VCECallHooks calls;
    calls.canManageRecordings = [&hub] { return hub.qkCapCanManageRecordings(); };
    calls.canCallRecording = [&hub] { return hub.qkCapCallRecording(); };
    calls.controlCallRecording = [this](const QString& tag, int op) {
        QKSession* s = liveSession(*m_connector);
        return s && s->cmdControlCallRecording(tag, op, true, QString());
    };
    // Set on the class, not on one call object, so the hooks hold this object and the hub by
    // reference for as long as they stay installed.
    VCECall::setHooks(std::move(calls));

    m_uiAudio = std::make_unique<UiAudio>(*m_sound, *m_tones);
    // Receives a way to find the session instead of a session pointer, so it follows log-outs and
    // reconnections without being rebuilt.
    m_uiConference = std::make_unique<UiConferenceSession>([this] { return liveSession(*m_connector); });
    // The three closures give the current line manager, the wrapper for a line and the attended
    // transfer's line, each read afresh at the moment of use. The wrappers are rebuilt with the
    // line manager, so a stored copy could go stale.
    m_uiLineManager = std::make_unique<UiLineManager>([this] { return lineManager(); },
                                                      [this](IUiLine* l) { return uiLine(l); },
                                                      [&hub] { return hub.m_nAttTransferLine; });
    // The hub calls these factories when it needs the objects and owns what they return; this
    // object reaches them afterwards through the hub's slots.
    hub.makeEngineBridge = [this]() -> std::unique_ptr<IEngineBridge> { return makeEngineBridge(); };
    hub.makeLineManager = [this](int lines) -> std::unique_ptr<ILineManager> {
        return makeLineManager(lines);
    };
    // A line row made after the lines (a main window built later) is bound as it is made.
    PhoneLineView::setBinder([this](PhoneLineView& row) { bindLineRow(row); });
}

// The leading :: selects the free function of the same name; without it the member would be found
// and hide the free one. The row is bound to the present wrappers, so it has to be bound again
// once they are rebuilt.
void AppServices::bindLineRow(PhoneLineView& row) const {
    ::bindLineRow(row, m_uiLines, m_uiLineManager.get());
}

// Fills the bridge's environment with closures over the hub, accounts, sound and API connector.
// The bridge is not in the hub's slot until after the return, so closures that need it go through
// engineBridge() when they run.
std::unique_ptr<VCESipEngine> AppServices::makeEngineBridge() {
    PhoneEngine& hub = m_hub;
    VCESipEngineEnv e;
    e.useSip = [&hub] { return hub.m_prefs->m_bUseSIP(); };
    e.activeAccount = [this] { return m_accounts->getCurrentActiveAccount(); };
    e.buildCertificatesDatabase = [this] { return m_accounts->buildCertificatesDatabase(); };
    e.engineStarted = [this] {
        corelog::write(QStringLiteral("VCE: SIP engine started"));
        if (IDisplayPanel* d = display())
            d->gdOnSIPEngineStarted();
    };
    e.engineStopped = [this](const QString& reason) {
        // The bridge's line listener is gone or going: the facade must not reach it any more.
        m_account->setLineListener(nullptr);
        // An empty reason skips the log line only; the display is still told that the engine
        // stopped.
        if (!reason.isEmpty())
            corelog::write(QStringLiteral("VCE: SIP engine stopped: %1").arg(reason));
        if (IDisplayPanel* d = display())
            d->gdOnSIPEngineStopped(reason);
    };
    e.firstRtpPort = [&hub] { return hub.m_prefs->m_firstRTP(); };
    e.userAgent = [&hub] { return hub.getUserAgent(); };
    // The device's identifier comes back through uid. If no usable device is found the result is
    // an empty string, whatever uid holds; playbackDevice follows the same rule.
    e.micDevice = [this] {
        QString uid;
        return m_sound->audioGetUsableMicDevice(&uid) ? uid : QString();
    };
    e.playbackDevice = [this] {
        QString uid;
        return m_sound->audioGetUsableSpeakerDevice(&uid) ? uid : QString();
    };
    e.dnsServers = [&hub] {
        // The network monitor's resolvers (empty: the stack reads the system's own).
        std::vector<std::string> servers;
        // The cast gives null for a missing monitor as well as for one of another type; both lead
        // to the empty list.
        if (auto* network = dynamic_cast<SIPNetworkManager*>(hub.m_networkManager)) {
            QStringList list;
            network->fillDNSServers(list);
            for (const QString& server : list)
                servers.push_back(server.toStdString());
        }
        return servers;
    };
    e.sipLogPath = [&hub] { return hub.m_prefs->getSipLogfile(); };
    e.needProvision = [this](const QString& url) { m_accounts->onAccountNeedProvision(url); };
    e.qkCreate = [this](const QStringList& cfg, bool inOffice) {
        // The fields are taken by position, 0 to 8, so nine entries are needed. A list of eight is
        // dropped whole, without creating a session, because cfg[8] would lie past its end;
        // entries after the ninth are ignored.
        if (cfg.size() < 9)
            return;
        QKConnectorCfg c;
        c.m_strExtension = cfg[0];
        c.m_strPassword = cfg[1];
        c.m_strAccountKey = cfg[2];
        c.m_strInOfficeHost = cfg[3];
        c.m_strOutOfficeHost = cfg[4];
        c.m_strInOfficeUrl1 = cfg[5];
        c.m_strInOfficeUrl2 = cfg[6];
        c.m_strOutOfficeUrl1 = cfg[7];
        c.m_strOutOfficeUrl2 = cfg[8];
        m_connector->qkCreate(c, inOffice);
    };
    e.qkDestroy = [this] { m_connector->qkDestroy(); };
    e.qkResume = [this](bool inOffice) { m_connector->qkResume(inOffice ? 1 : 0); };
    // Hands out the hub's adapter only if it wraps the very session the connector finds under this
    // number. An adapter left over from another session, or a number without a session, gives
    // nullptr rather than the wrong session.
    e.session = [this](int number) -> IApiSession* {
        auto* adapter = dynamic_cast<ApiSessionAdapter*>(m_hub.m_session.get());
        return adapter && m_connector->qkGetSession(number) == &adapter->session() ? adapter : nullptr;
    };
    e.accountFacade = m_account.get();
    // The status value itself is not used. The call serves as the moment to fetch the bridge's
    // present listener again, or to clear it when there is no bridge.
    e.lineHooks.setAccountStatus = [this](int) {
        VCESipEngine* bridge = engineBridge();
        m_account->setLineListener(bridge ? bridge->getLineListener() : nullptr);
    };
    e.lineHooks.regStateChanged = [this] { accountRegStateChanged(); };
    // The record arrives as an interface; one that is not an OldSipCall is ignored, since the
    // attention request reads that type's fields.
    e.lineHooks.requireUserAttention = [&hub](IVCECallRecord* record) {
        if (auto* call = dynamic_cast<OldSipCall*>(record))
            requireUserAttention(hub, *call);
    };
    // Goes through the hub's own dial entry point with just the number filled in; the other fields
    // of the pick keep their defaults.
    e.remoteControl.makeCall = [&hub](const QString& destination) {
        DialPick pick;
        pick.number = destination;
        hub.UISendNumberAndMakeCall(pick);
    };
    // Null can mean no bridge, no line listener yet, or a call the listener does not know; callers
    // cannot tell these apart.
    e.remoteControl.findCall = [this](const MTObjects::THolder<ICall>& call) -> VCECall* {
        VCESipEngine* bridge = engineBridge();
        return bridge && bridge->getLineListener() ? bridge->getLineListener()->findVCECall(call) : nullptr;
    };
    auto bridge = std::make_unique<VCESipEngine>(std::move(e));
    // Any listener the facade still holds came from an earlier bridge. It is cleared here and set
    // again by the setAccountStatus hook or by the next request for the default account.
    m_account->setLineListener(nullptr);
    return bridge;
}

// Builds the environment for one line manager. Its hooks return harmless defaults such as false,
// an empty string or null when the bridge, session or display they ask for is absent, so lines can
// work before those exist.
LineManagerEnv AppServices::lineManagerEnv() {
    PhoneEngine& hub = m_hub;
    LineManagerEnv env;
    // A reference to the part of env meant for the single lines, so filling l fills env.
    PhoneLineEnv& l = env.line;
    l.engineStarted = [this] { return engineBridge() && engineBridge()->isStarted(); };
    l.defaultAccount = [this] {
        // The facade follows the bridge's current line listener (it changes at every engine start).
        VCESipEngine* bridge = engineBridge();
        m_account->setLineListener(bridge ? bridge->getLineListener() : nullptr);
        return m_account.get();
    };
    l.devicesChanging = [this] { return m_sound->devicesChanging(); };
    l.wakingUp = [&hub] { return hub.m_bWaking; };
    l.startupMode = [&hub] { return hub.m_bStartupLayout; };
    l.hasActiveAccounts = [this] { return m_accounts->hasActiveAccounts(); };
    l.useSip = [&hub] { return hub.m_prefs->m_bUseSIP(); };
    l.transferMode = [&hub] { return hub.m_nTransferMode; };
    l.attTransferLine = [&hub] { return hub.m_nAttTransferLine; };
    l.transferStarted = [&hub] { return hub.m_bTransferSent; };
    l.clearTransferMode = [&hub](int line, bool flag) { hub.UIClearTransferCallMode(line, flag); };
    // Reaches the manager through the hub, so a release asked for before the hub has stored it
    // does nothing.
    l.releaseLine = [this](PhoneLine* line) {
        if (lineManager())
            lineManager()->releaseLine(line);
    };
    // Without a manager there are no other lines to be busy, hence true.
    l.othersIdle = [this](int line) { return !lineManager() || lineManager()->isIdle2(line); };
    l.apiCallTerminated = [this](int callId) {
        if (lineManager())
            lineManager()->onQKCallTerminated(callId);
    };
    // False means that the divert was not sent, because there is no usable session, or that the
    // session's command returned false. apiTransfer reports in the same way.
    l.apiDivert = [this](int apiId, const QString& number) {
        QKSession* s = liveSession(*m_connector);
        return s && s->cmdCallDivert(apiId, number, 0);
    };
    l.apiTransfer = [this](int apiId, const QString& number) {
        QKSession* s = liveSession(*m_connector);
        return s && s->cmdCallTransfer(apiId, number);
    };
    l.refreshRecordings = [&hub] { hub.qkGetRecordings(); };
    l.refreshCallHistory = [&hub] { hub.refreshCallHistory(false); };
    l.pauseMusic = [this] { m_tones->stopITunes(); };
    l.ringingStop = [this] { m_tones->ringingStop(); };
    // Both the bridge and its listener may be missing, for instance while the engine is stopped;
    // the result is then false and no record state is passed on. recordStateSet does the same.
    l.recordStateChanged = [this](PhoneLine* line, int op, const QString& tag) {
        VCESipEngine* bridge = engineBridge();
        return bridge && bridge->getLineListener() &&
               bridge->getLineListener()->onRecordStateChanged(line, op, tag);
    };
    l.recordStateSet = [this](PhoneLine* line, bool recording, bool paused, const QString& tag) {
        VCESipEngine* bridge = engineBridge();
        return bridge && bridge->getLineListener() &&
               bridge->getLineListener()->onRecordStateSet(line, recording, paused, tag);
    };
    // The window side: the display panel follows the current line, the others' state and the modes.
    // The main window relays to the display and the dial pad; without it the display hears it directly.
    l.currentLineStateChanged = [this](PhoneLine* line) {
        if (m_mainWindow)
            m_mainWindow->onSIPCurrentLineStateChanged(uiLine(line));
        else if (IDisplayPanel* d = display())
            d->gdOnSIPCurrentLineStateChanged(uiLine(line));
    };
    l.backgroundLineStateChanged = [this](PhoneLine* line) {
        if (m_mainWindow)
            m_mainWindow->onSIPBackgroundLineStateChanged(uiLine(line));
        else if (IDisplayPanel* d = display())
            d->gdOnSIPBackgroundLineStateChanged(uiLine(line));
    };
    // Unlike the two hooks above, this has no fallback to the display: without a main window
    // nothing is told.
    l.currentLineDeactivated = [this](PhoneLine* line) {
        if (m_mainWindow)
            m_mainWindow->onSIPCurrentLineDeactivated(uiLine(line));
    };
    l.accountRegStateChanged = [this] { accountRegStateChanged(); };
    l.startupShowKeyboard = [&hub](bool show) {
        if (hub.m_mainView)
            hub.m_mainView->startupShowKeyboard(show, true);
    };
    l.recordChanged = [&hub] {
        if (hub.m_recordStateView)
            hub.m_recordStateView->onRecordChanged();
    };

    // Copies the hook as it stands, so it must come after l.currentLineStateChanged is assigned;
    // earlier, the copy would be empty.
    env.currentLineShown = l.currentLineStateChanged;
    // Goes to the display directly even when a main window exists, in contrast to the state
    // changes above.
    env.lineOpenedByClick = [this](const QString& number, PhoneLine* line) {
        if (IDisplayPanel* d = display())
            d->gdOnLineOpenedByClick(number, uiLine(line));
    };
    // The main window's view is told which line changed, whereas the display's own handler takes
    // no line.
    env.transferModeChanged = [this](PhoneLine* line) {
        if (m_mainWindow)
            m_mainWindow->phoneView()->onTransferModeChanged(uiLine(line));
        else if (IDisplayPanel* d = display())
            d->gdOnTransferModeChanged();
    };
    // No display and a display with no number for the line both come out as an empty string, so
    // the line manager sees no difference between them.
    env.displayedNumber = [this](int line) {
        IDisplayPanel* d = display();
        const std::optional<QString> shown = d ? d->gdGetLineDisplayedNumber(line) : std::nullopt;
        return shown.value_or(QString());
    };
    env.conferenceRefreshed = [this] {
        if (IDisplayPanel* d = display())
            d->gdOnConferenceRefresh();
    };
    env.redialReset = [this] { m_lastDials->reset(); };
    env.redialStepBack = [this] { m_lastDials->getPrevDial(); };
    // A click on the current line's button while it is open steps the redial list as the arrow keys do.
    env.postKeyboardClick = [](bool down) {
        tools::postKeyboardClick(down ? 0xF701 : 0xF700, Qt::NoModifier);
    };
    env.commandKeyHeld = [] {
        // Asks the system for the keys held right now instead of using the state of the last event
        // handled. On macOS, Qt by default reports the Command key as ControlModifier.
        return QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ControlModifier);
    };
    env.sessionHasConferenceNumber = [] {
        ui::Notifications::center().post(ui::kSessionHasConferenceNumber);
    };
    // Transfer mode, the transfer mark and the pending restart mode all live in the hub. The line
    // manager changes them through these hooks, and the single lines read the first two from the
    // same place, so there is one copy to keep right.
    env.setTransferMode = [&hub](int mode) { hub.m_nTransferMode = mode; };
    env.clearTransferStarted = [&hub] { hub.m_bTransferSent = false; };
    env.pendingRestartMode = [&hub] { return hub.m_nPendingRestartMode; };
    env.setPendingRestartMode = [&hub](int mode) { hub.m_nPendingRestartMode = mode; };
    env.delayedRestart = [&hub] { hub.restartWholeEngine2(0); };
    env.resumeMusic = [this] { m_tones->startITunes(); };
    env.tweet = [this] { m_tones->tweetStart(); };
    // Starts from true, so if getSpeakerMode leaves the flag alone the loudspeaker counts as in
    // use.
    env.loudspeakerInUse = [this] {
        bool loudspeaker = true;
        m_sound->getSpeakerMode(&loudspeaker);
        return loudspeaker;
    };
    env.appIsKey = [] { return QGuiApplication::applicationState() == Qt::ApplicationActive; };
    env.openerPlay = [this] { m_tones->openerPlay(); };
    env.openerStop = [this] { m_tones->openerStop(); };
    env.switchToPhoneView = [&hub] { hub.switchToPhoneView(); };
    // Passes the line's index, not the pointer, because the hub's transfer and divert modes name
    // their line by number.
    env.enterTransferMode = [&hub](PhoneLine* line) { hub.UIEnterTransferCallMode(line->m_nLineIdx, true); };
    env.enterDivertMode = [&hub](PhoneLine* line) { hub.UIEnterDivertCallMode(line->m_nLineIdx); };
    env.hasSession = [&hub] { return hub.qkHasQKSesssion(); };
    env.sessionExtension = [this] {
        QKSession* s = liveSession(*m_connector);
        return s ? s->extension() : QString();
    };
    env.conferenceExtension = [&hub] { return hub.getConferenceExtension(); };
    env.privateConferenceNumber = [&hub] { return hub.getPrivateConferenceNumber(); };
    env.networkKnown = [&hub] { return hub.m_bNetworkKnown; };
    env.hasNetwork = [&hub] { return !hub.m_networkManager || hub.m_networkManager->hasNetwork(); };
    // An empty tag stands for no usable session too, so it cannot be taken as proof that the call
    // has none.
    env.localConnectionTag = [this](int apiId) {
        QKSession* s = liveSession(*m_connector);
        return s ? s->getLocalConnectionTagQor(apiId) : QString();
    };
    env.iamInActiveConference = [this] {
        QKSession* s = liveSession(*m_connector);
        return s && s->iamInActiveConference();
    };
    return env;
}

// Builds the manager, then its window-side wrappers, then connects display and row to them. Work
// here uses the local manager, because lineManager() does not yet return it.
std::unique_ptr<PhoneLineManager> AppServices::makeLineManager(int lines) {
    auto manager = std::make_unique<PhoneLineManager>(lineManagerEnv(), lines);
    // Destroys the old wrappers, so pointers to them held by the display or a line row are
    // dangling until the steps below hand out new ones; neither may use its lines in between.
    m_uiLines.clear();
    // Runs until line(i) returns null instead of trusting the lines argument. If line(0) and
    // line(1) exist and line(2) is null, two wrappers are made, at positions 0 and 1.
    for (int i = 0; manager->line(i); ++i)
        m_uiLines.push_back(std::make_unique<UiLine>(*manager->line(i)));
    // The display shows the current line from the start; the row already made shows every line.
    if (IDisplayPanel* d = display(); d && !m_uiLines.empty())
        d->gdSetOwnerLine(uiLine(manager->currentLine()));
    // A row that existed before this call is bound here; rows created later are bound by the
    // binder installed in wireLines.
    if (auto* row = dynamic_cast<PhoneLineView*>(m_hub.m_linesView.get()))
        bindLineRow(*row);
    return manager;
}
