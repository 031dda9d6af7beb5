/*
 * Connects the API connector and its sessions with the hub: news from a session goes to the hub,
 * its windows, the lines, the switchboard or the tabs, and questions from the API side are
 * answered from the hub's state. setCurrentSession is the centre: it swaps the adapter the hub
 * sees, moves the update work to the new session and supplies push handlers if the session has
 * none. The line manager, the SIP engine and the view callback are reached through functions set
 * from outside, so each use first checks that the function is there.
 */
#include "app/main/HubApiFacade.h"

#include "app/switchboard/SwitchboardDelivery.h"
#include "app/tabs/TabFeeds.h"

#include "app/core/CoreLog.h"
#include "app/core/PhoneEngine.h"
#include "app/core/Preferences.h"
#include "app/core/TranslationManager.h"
#include "app/kelvo/ActiveCall.h"
#include "app/kelvo/QKConnector.h"
#include "app/kelvo/QKSession.h"
#include "app/kelvo/QKSessionHandlers.h"
#include "app/lines/PhoneLineManager.h"
#include "app/lines/VCESipEngine.h"
#include "app/main/ApiSessionAdapter.h"
#include "app/main/AppUpdates.h"
#include "app/mainwindow/DisplayPanel.h"
#include "app/model/FwProfileManager.h"
#include "app/model/RecordText.h"
#include "app/schema/GenericMessage.pb.h"

namespace {

// The own extension's record, as the stream pushes it: its voicemail box becomes the session's voicemail list
// (which the voicemails tab and the display's indicator show); its recording right, which the session has
// applied by now, is told on.
class OwnRecordHandlers : public QKSessionHandlers {
public:
    explicit OwnRecordHandlers(std::function<void()> recordRightApplied)
        : m_recordRightApplied(std::move(recordRightApplied)) {}

    void onPushed(QKSession& session, const Kelvo::Notifications::GenericMessage& msg, bool) override {
        if (!msg.has_myinfo())
            return;
        // Presence is tested field by field: a push that carries only the recording right must not
        // replace the voicemail list with an empty box.
        if (msg.myinfo().has_voicemailbox())
            session.onGotVoicemails(msg.myinfo().voicemailbox(), msg.myinfo().voicemailbox().action());
        if (msg.myinfo().has_allowcontrolownrecordings())
            m_recordRightApplied();
    }

private:
    std::function<void()> m_recordRightApplied;
};

}  // namespace

HubApiFacade::HubApiFacade(PhoneEngine& hub, QKConnector& connector, FwProfileManager* fwProfiles)
    : m_hub(hub),
      m_connector(connector),
      m_fwProfiles(fwProfiles),
      m_updates(std::make_unique<AppUpdates>(hub)),
      m_handlers(std::make_unique<OwnRecordHandlers>([this] { recordRightMayHaveChanged(); })) {}

// The hub must not keep a pointer to the adapter, which goes away with this object.
HubApiFacade::~HubApiFacade() {
    m_hub.m_session.clear();
}

QKSession* HubApiFacade::qkGetSession(int number) {
    return m_connector.qkGetSession(number);
}

void HubApiFacade::setCurrentSession(QKSession* session) {
    // A false from set ends the call here, so the adapter, the handlers and the update work stay
    // as they are.
    if (!m_current.set(session))
        return;
    // The hub lets go of the old adapter before reset deletes it; the other way round it would
    // hold a dangling pointer in between.
    m_hub.m_session.clear();
    m_adapter.reset();
    // -1 stands for no session, and AppUpdates then drops the check and download of the previous
    // one.
    m_updates->sessionChanged(session ? session->number() : -1);
    if (session) {
        // Handlers that are already set are kept; only a session without any gets the shared
        // own-record handlers, which it borrows from this object.
        if (!session->handlers())
            session->setHandlers(m_handlers.get());
        m_adapter = std::make_unique<ApiSessionAdapter>(*session);
        m_hub.m_session.set(m_adapter.get());
    }
    // Told for a null session too, since the right to record may have gone with the old one.
    recordRightMayHaveChanged();
}

void HubApiFacade::recordRightMayHaveChanged() {
    if (m_hub.m_recordStateView)
        m_hub.m_recordStateView->onRecordChanged();
}

void HubApiFacade::onQKServerConnected(const QString& accountKey) {
    m_hub.onQKServerConnected(accountKey);
}

void HubApiFacade::onQKServerLoggedIn() {
    corelog::write(QStringLiteral("API: logged in"));
    m_hub.onQKServerLoggedIn();
}

void HubApiFacade::onQKStreamStateChanged(QKSession& session) {
    // A stream lost leaves the session current until its watchdog ends it, but no longer logged in.
    if (&session == currentSession())
        recordRightMayHaveChanged();
}

void HubApiFacade::qkGrayListeners() {
    m_hub.qkGrayListeners();
}

void HubApiFacade::qkClearListeners() {
    m_hub.qkClearListeners();
}

void HubApiFacade::onSessionGone(bool) {
    // What the hub counted for the session starts afresh with the next one.
    m_hub.m_nAbandonedCalls = -1;
    m_hub.m_bAbandonedSeen = false;
    m_hub.m_nNewChats = 0;
}

void HubApiFacade::startUpdateCheck(const QString& manifestUrl, int session) {
    // The session comes as a number and may have ended in the meantime; without it there are no
    // certificates to hand over, and nothing starts. The download below follows the same rule.
    QKSession* s = m_connector.qkGetSession(session);
    if (!s)
        return;
    m_updates->startCheck(manifestUrl, session, s->caCertificates());
}

void HubApiFacade::startUpdateDownload(const QString& rootUrl, const QString& fileName, int session) {
    QKSession* s = m_connector.qkGetSession(session);
    if (!s)
        return;
    m_updates->startDownload(rootUrl, fileName, session, s->caCertificates());
}

void HubApiFacade::showIncompatibleVersionWindow() {
    m_hub.switchToUpdate14Window();
}

void HubApiFacade::closeIncompatibleVersionWindow() {
    if (m_hub.m_update14Window)
        m_hub.m_update14Window->closeWindow();
}

void HubApiFacade::aboutInfoChanged() {
    m_hub.getAboutInfo();
}

void HubApiFacade::statusChanged(const QString& text) {
    // dynamic_cast gives null both for a missing display and for one without the IDisplayPanel
    // interface; the text is dropped in either case.
    if (auto* display = dynamic_cast<IDisplayPanel*>(m_hub.m_display.get()))
        display->gdOnQKStatusChanged(text);
}

void HubApiFacade::connectionStatusChanged(const QString& text, bool error, bool active) {
    corelog::write(
        QStringLiteral("API: status [%1] error:%2 active:%3").arg(text).arg(int(error)).arg(int(active)));
    if (m_hub.m_display)
        m_hub.m_display->gdOnQKConnectionStatusChanged(text, error, active);
}

QString HubApiFacade::noticeOf(const QKCommandFailure& failure) const {
    switch (failure.kind) {
        case QKCommandFailure::Kind::Refused: {
            // One line, bounded again here for a failure that did not come through the session.
            const QString why = recordtext::cut(failure.message.simplified(), recordtext::kReason);
            // simplified turns "  Line \n busy " into "Line busy". A message made of blanks alone
            // becomes empty, and the notice then comes without a reason.
            return why.isEmpty() ? translate(QStringLiteral(".qk.cmd.refused"))
                                 : translate(QStringLiteral(".qk.cmd.refusedwhy")).arg(why);
        }
        case QKCommandFailure::Kind::ServerError:
            return translate(QStringLiteral(".qk.cmd.error"));
        case QKCommandFailure::Kind::Certificate:
            return translate(QStringLiteral(".qk.cmd.cert"));
        // Leaves the switch for the return at the end, which also serves a kind outside the listed
        // cases.
        case QKCommandFailure::Kind::NoAnswer:
            break;
    }
    // Not "failed": the PBX may have done it.
    return translate(QStringLiteral(".qk.cmd.noanswer"));
}

void HubApiFacade::onQKCommandFailed(const QString& command, const QKCommandFailure& failure) {
    // Both texts go in through one arg call, so a percent sign followed by a digit inside the
    // command is not taken for a place marker.
    corelog::write(QStringLiteral("API: %1 failed: %2").arg(command, failure.detail));
    // Told in the display's status line whatever the SIP engine's state (a connection's status is not shown
    // there while the engine runs).
    if (m_hub.m_display)
        m_hub.m_display->gdShowNotice(noticeOf(failure));
}

void HubApiFacade::onAppIdleChanged() {
    m_hub.onAppIdleChanged();
}

void HubApiFacade::checkScheduledConferencesView() {
    m_hub.checkScheduledConferencesView();
}

QString HubApiFacade::translate(const QString& key) const {
    // Without a translation manager the key itself is the answer, so a notice would read
    // .qk.cmd.error as it stands.
    return m_hub.m_translationManager ? m_hub.m_translationManager->translate(key) : key;
}

QString HubApiFacade::userAgent() const {
    return m_hub.getUserAgent();
}

bool HubApiFacade::hasNetwork() const {
    // A missing network manager counts as a working network; only a manager that reports none
    // gives false.
    return !m_hub.m_networkManager || m_hub.m_networkManager->hasNetwork();
}

bool HubApiFacade::useSIP() const {
    return m_hub.m_prefs->m_bUseSIP();
}

bool HubApiFacade::apiStartsBeforeSIP() const {
    return m_hub.m_prefs->m_bUseKelvo();
}

int HubApiFacade::inOfficeRegisteredMode() const {
    VCESipEngine* bridge = engineBridge ? engineBridge() : nullptr;
    // -1 is the answer when engineBridge is unset or returns no engine.
    return bridge ? bridge->qkGetInOfficeRegisteredMode() : -1;
}

bool HubApiFacade::isCriticalStop() const {
    VCESipEngine* bridge = engineBridge ? engineBridge() : nullptr;
    // With no engine to ask, there is no critical stop.
    return bridge && bridge->isCriticalStop();
}

void HubApiFacade::onQKGotExtensions() {
    // The constructor takes the profile manager as a pointer that may be null; the news is then
    // dropped.
    if (m_fwProfiles)
        m_fwProfiles->onQKGotExtensions();
}

void HubApiFacade::onConferenceRefresh(bool post) {
    if (PhoneLineManager* lines = lineManager ? lineManager() : nullptr)
        lines->onConferenceRefresh(post);
}

void HubApiFacade::postSessionHasConferenceNumber() {
    if (auto* display = dynamic_cast<IDisplayPanel*>(m_hub.m_display.get()))
        display->gdOnConferenceRefresh();
}

void HubApiFacade::onQueueLoggedInChanged() {
    m_hub.onQueueLoggedInChanged();
}

void HubApiFacade::onSIPMissedCall(int count) {
    m_hub.onSIPMissedCall(count);
}

void HubApiFacade::extensionInfoChanged() {
    if (auto* display = dynamic_cast<IDisplayPanel*>(m_hub.m_display.get()))
        display->gdOnQKExtensionInfoChanged();
}

void HubApiFacade::setIsQueueMember(bool member) {
    m_hub.setIsQueueMember(member);
}

void HubApiFacade::onQKCallRecordSet(const QKCallRecordSet& set) {
    if (PhoneLineManager* lines = lineManager ? lineManager() : nullptr)
        lines->onQKCallRecordSet(set.m_callId, set.m_bRecording, set.m_bPaused);
}

// Goes to the switchboard, as does the active call failure below, unlike onQKCommandFailed, which
// puts its notice in the display.
void HubApiFacade::onQKToggleQueueStatusFailed(const QString& error, const QString& op) {
    switchboard::deliverToggleQueueFailed(error, op);
}

void HubApiFacade::onQKActiveCallCmdFailed(bool fromActiveCalls, const QString& error, const QString& op) {
    switchboard::deliverCmdFailed(fromActiveCalls, error, op);
}

void HubApiFacade::notifyView(QKViewEvent event, QKSession&) {
    // AppViews sets viewEvent and sets it back to null when it goes; an event outside that time is
    // dropped. The session is not passed on, as the receiver asks for the current one itself.
    if (viewEvent)
        viewEvent(event);
}

bool HubApiFacade::isViewOpen(QKView view) const {
    // Tabs and switchboard panels are tracked separately, so a view counts as open when either
    // side has it.
    return tabs::isViewOpen(view) || switchboard::isPanelOpen(view);
}

bool HubApiFacade::recentsWantQueueHistory() const {
    return tabs::recentsWantQueueHistory();
}

void HubApiFacade::onGotBLFs(const QString& text) {
    switchboard::deliverBLFs(text);
}

void HubApiFacade::onAbandonedQueueCall(int count) {
    m_hub.onAbandonedQueueCall(count);
}
