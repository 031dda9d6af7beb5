// The hub's API-session facade: every operation checks for a (logged-in) session and answers a neutral value
// otherwise; the session's events fan out to the open views.
#include "app/core/PhoneEngine.h"
#include "app/core/SIPEngineListener.h"
#include "app/core/Tools.h"
#include "app/core/ToolsData.h"

namespace {
// Kinds start at 1 because 0 in m_nLastEvent and m_nPrevEvent marks an empty place.
constexpr int kNoticeMissed = 1;
constexpr int kNoticeAbandoned = 2;
}  // namespace

// The slot can hold a session that has not logged in yet, so both halves are tested. Methods that
// put this call first may then dereference m_session without a test of their own.
bool PhoneEngine::qkHasQKSesssion() const {
    return m_session && m_session->isLogged();
}

// Asks the engine bridge by number and does not look at m_session. The bridge is absent until the
// first show and again after shutdown(), and the answer is then nullptr.
IApiSession* PhoneEngine::qkGetSession(int number) const {
    return m_sipEngine ? m_sipEngine->getSession(number) : nullptr;
}

// No session at all counts as closing, so a caller needs no separate test for absence.
bool PhoneEngine::qkIsClosing() const {
    return !m_session || m_session->isClosing();
}

// The count lives in the session and the hub keeps none, so a lock or unlock without a session has
// no effect.
void PhoneEngine::qkLockUse(bool lock) {
    if (!m_session)
        return;
    if (lock)
        m_session->incRefCount();
    else
        m_session->decRefCount();
}

bool PhoneEngine::qkCapCanManageRecordings() const {
    return qkHasQKSesssion() && m_session->canManageRecordings();
}

bool PhoneEngine::qkCapCallRecording() const {
    return qkHasQKSesssion() && m_session->canCallRecording();
}

bool PhoneEngine::qkCapWebclientConferences() const {
    return qkHasQKSesssion() && m_session->canWebclientConferences();
}

bool PhoneEngine::qkQueueIsLoggedIn() const {
    return qkHasQKSesssion() && m_session->queueIsLoggedIn();
}

void PhoneEngine::qkSetQueueLoggedIn(bool in) {
    if (qkHasQKSesssion())
        m_session->cmdSetQueueLoggedIn(in);
}

void PhoneEngine::qkSetMenuQueueState(QAction* item, bool state) {
    if (qkHasQKSesssion())
        m_session->setMenuQueueState(item, state);
}

// -1 tells "not logged in" apart from 0, which a logged-in session can report as its own count.
int PhoneEngine::qkGetNewVoicemailsCount() const {
    return qkHasQKSesssion() ? m_session->newVoicemailsCount() : -1;
}

// Requested only while the recordings view is open; qkGetGreetings() applies the same rule to its
// window.
void PhoneEngine::qkGetRecordings() {
    if (qkHasQKSesssion() && m_recordingsView)
        m_session->cmdGetFolder(1);
}

void PhoneEngine::qkGetGreetings() {
    if (m_greetingsWindow && qkHasQKSesssion())
        m_session->cmdGetFolder(3);
}

// Needs only a session, logged in or not, like the queue calls and presence requests below.
void PhoneEngine::qkGetActiveCalls(bool flag) {
    if (m_session)
        m_session->getActiveCalls(flag);
}

void PhoneEngine::qkGetQueueCalls(bool flag) {
    if (m_session)
        m_session->getQueueCalls(flag);
}

void PhoneEngine::qkGetPresence(bool flag) {
    if (m_session)
        m_session->getPresence(flag);
}

// The conditions are tested here and again in refreshCallHistory(), because within the one-second
// delay the session can log out or the recents view can close.
void PhoneEngine::qkGetCallHistory(bool full, bool now) {
    if (!qkHasQKSesssion() || !m_recentsView)
        return;
    if (now)
        refreshCallHistory(full);
    else
        UIPostDelayedEvent([this, full] { refreshCallHistory(full); }, 1.0);
}

void PhoneEngine::refreshCallHistory(bool full) {
    if (qkHasQKSesssion() && m_recentsView)
        m_session->cmdGetCallHistory(full);
}

void PhoneEngine::qkGetChatMessages(const QString& a, const QString& b, bool flag) {
    if (qkHasQKSesssion())
        m_session->cmdGetChatMessages2(a, b, flag);
}

void PhoneEngine::qkDownloadUpdate() {
    if (qkHasQKSesssion())
        m_session->cmdDownloadUpdate();
}

QVariant PhoneEngine::qkGetWebMeetingParams() const {
    return m_session ? tools::dictionaryWithJSONString(m_session->webMeetingParams()) : QVariant();
}

QString PhoneEngine::getWebMeetingQuickLink(bool flag) const {
    if (!qkHasQKSesssion())
        return QString();
    // A link that stringIsValid() rejects becomes a null string, so callers see one form of "no
    // link".
    const QString link = m_session->getWebMeetingQuickLink(flag);
    return tools::stringIsValid(link) ? link : QString();
}

QString PhoneEngine::getWebMeetingOpenLink() const {
    if (!qkHasQKSesssion())
        return QString();
    const QString link = m_session->webMeetingOpenLink();
    return tools::stringIsValid(link) ? link : QString();
}

void PhoneEngine::getWebclientLinks(QVariantList& links) const {
    // Cleared before the session test, so a caller without a logged-in session gets an empty list
    // and not its old entries.
    links.clear();
    if (qkHasQKSesssion())
        m_session->getWebclientLinks(links);
}

QString PhoneEngine::getPrivateConferenceNumber() const {
    return m_session ? m_session->privateConferenceNumber() : QString();
}

QString PhoneEngine::getConferenceExtension() const {
    return m_session ? m_session->conferenceExtension() : QString();
}

// The && binds tighter than the ?:, so both the log-in and the manager are required before the
// profile is looked up.
QVariant PhoneEngine::qkGetFwProfile(int type) const {
    return qkHasQKSesssion() && m_fwProfileManager ? m_fwProfileManager->getFwProfileByType(type)
                                                   : QVariant();
}

bool PhoneEngine::qkIsFwProfileSelected(const QVariant& profile) const {
    return qkHasQKSesssion() && m_fwProfileManager && m_fwProfileManager->isFwProfileSelected(profile);
}

void PhoneEngine::qkSetFwProfile(int id) {
    if (qkHasQKSesssion() && m_fwProfileManager)
        m_fwProfileManager->selectFwProfile(id);
}

void PhoneEngine::qkSetFwProfile(int id, const QString& message, bool isOverride) {
    if (qkHasQKSesssion() && m_fwProfileManager)
        m_fwProfileManager->selectFwProfile2(id, message, isOverride);
}

void PhoneEngine::qkInitFwProfileDest(QVariant& dest) {
    if (m_session)
        m_session->initFwProfileDest(dest);
}

int PhoneEngine::qkGetIdleTimeout() const {
    return m_session ? m_session->idleTimeout() : 0;
}

// The defaults 2 and 5 are written before the session is asked, so the caller has values to work
// with even when the answer is false. Either pointer may be null here, but both are handed on to
// the session as they came.
bool PhoneEngine::qkGetIdleParams(int* a, int* b) const {
    if (a)
        *a = 2;
    if (b)
        *b = 5;
    return m_session ? m_session->getIdleParams(a, b) : false;
}

QVariant PhoneEngine::ABLookupNumber(const QString& number, bool flag) const {
    return m_session ? m_session->lookupNumber(number, flag) : QVariant();
}

void PhoneEngine::ABGetSearchMatches(QVariantList& matches, const QString& text) const {
    matches.clear();
    // Trimming serves only the test for blank text; the session searches with the text as typed,
    // outer spaces included.
    if (m_session && tools::stringIsValid(tools::stringTrim(text)))
        m_session->getSearchMatches(matches, text);
}

QVariant PhoneEngine::ABGetPresenceItem(const QVariant& contact) const {
    return contact.isValid() && m_session ? m_session->presenceItem(contact) : QVariant();
}

// A number can be added when the lookup finds no contact, or when the contact found is flagged
// bExtensionDeleted. A contact without that key reads as false and so blocks the number. Without a
// log-in, or with a number that fails the format test, the lookup is not made.
bool PhoneEngine::ABCanAddToPhonebook(const QString& number) const {
    if (!qkHasQKSesssion() || !tools::stringIsValidQORNumber(number, true, false))
        return false;
    const QVariant contact = m_session->lookupNumber(number, false);
    if (!contact.isValid())
        return true;
    return contact.toMap().value(QStringLiteral("bExtensionDeleted")).toBool();
}

QString PhoneEngine::getCurrentAccountName(bool flag) const {
    return m_accountsManager ? m_accountsManager->currentAccountName(flag) : QString();
}

void PhoneEngine::onQKServerConnected(const QString& key) {
    if (m_accountsManager)
        m_accountsManager->onServerConnected(key);
}

void PhoneEngine::onQueueLoggedInChanged() {
    if (m_display)
        m_display->gdOnQKQueueStatusChanged();
}

// The display hears only of real changes, so repeating the same state costs nothing.
void PhoneEngine::setIsQueueMember(bool member) {
    if (member == m_bQueueMember)
        return;
    m_bQueueMember = member;
    if (m_display)
        m_display->gdOnQueueMemberStatusChanged();
}

// The display is told even when the voicemails view is closed. qkClearListeners() also comes
// through here with an invalid list.
void PhoneEngine::onQKGotVoicemails(const QVariant& list) {
    if (m_voicemailsView)
        m_voicemailsView->onQKGotFullVoicemails(list);
    if (m_display)
        m_display->gdOnQKVoicemailsChanged();
}

// The two newest notices; each kind stands there at most once.
void PhoneEngine::pushNotice(int kind) {
    // The old newest kind moves down unless it equals the new one. From last 1 and previous 0,
    // pushing 2 gives 2 and 1; pushing 1 then gives 1 and 2.
    const int moved = m_nLastEvent;
    m_nLastEvent = kind;
    m_nPrevEvent = moved == kind ? 0 : moved;
}

// With last 2 and previous 1, removing 2 leaves 1 and 0, while removing 1 leaves 2 and 0. A kind
// that is in neither place changes nothing, so callers need not check first.
void PhoneEngine::removeNotice(int kind) {
    if (m_nLastEvent == kind) {
        // The previous one moves up and leaves its place empty (never the same kind twice).
        m_nLastEvent = m_nPrevEvent == kind ? 0 : m_nPrevEvent;
        m_nPrevEvent = 0;
    } else if (m_nPrevEvent == kind) {
        m_nPrevEvent = 0;
    }
}

// The slots are tested when the delayed step runs, not when it is posted, since a view can open or
// close in those 0.2 s.
void PhoneEngine::postNoticeMissed() {
    UIPostDelayedEvent(
        [this] {
            if (m_toolbarView)
                m_toolbarView->onMissedCall();
            if (m_display)
                m_display->gdOnMissedCall();
        },
        0.2);
}

void PhoneEngine::postNoticeAbandoned() {
    UIPostDelayedEvent(
        [this] {
            if (m_toolbarView)
                m_toolbarView->onAbandonedQueueCall();
            if (m_display)
                m_display->gdOnAbandonedQueueCall();
        },
        0.2);
}

// A positive n is a new count, 0 and -2 clear both count and notice, and other negative values
// take away only the notice. After n = 3, a call with -1 drops the notice and asks the session to
// reset, but m_nMissedCalls stays 3 until 0 or -2 arrives. Every path ends by telling the views.
void PhoneEngine::onSIPMissedCall(int n) {
    if (n > 0) {
        qkGetCallHistory(true, true);
        m_nMissedCalls = n;
        pushNotice(kNoticeMissed);
    } else if (n == 0 || n == -2) {
        m_nMissedCalls = 0;
        removeNotice(kNoticeMissed);
    } else if (n == -1) {
        removeNotice(kNoticeMissed);
        // The reset is sent only when there is something to reset.
        if (m_nMissedCalls != 0 && qkHasQKSesssion())
            m_session->cmdResetMissedCalls();
    } else {
        removeNotice(kNoticeMissed);
    }
    postNoticeMissed();
}

void PhoneEngine::onAbandonedQueueCall(int n) {
    // -1 means no count has been taken yet, and the first positive one becomes the baseline
    // without a notice. If 4 comes first, it is stored as seen; another 4 is ignored; 5 then
    // clears the seen flag and pushes the notice. A 0 in this state leaves the -1 in place.
    if (m_nAbandonedCalls == -1) {
        if (n <= 0)
            return;
        m_nAbandonedCalls = n;
        m_bAbandonedSeen = true;  // the first count after login is not news
        postNoticeAbandoned();
        return;
    }
    if (n > 0) {
        if (n == m_nAbandonedCalls)
            return;
        m_bAbandonedSeen = false;
        m_nAbandonedCalls = n;
        pushNotice(kNoticeAbandoned);
    } else if (n == 0) {
        m_nAbandonedCalls = 0;
        removeNotice(kNoticeAbandoned);
    } else if (n == -1) {
        removeNotice(kNoticeAbandoned);
        // The count is kept and only marked as seen; with a count of 0 the flag stays as it was.
        if (m_nAbandonedCalls != 0)
            m_bAbandonedSeen = true;
    } else {
        removeNotice(kNoticeAbandoned);
    }
    postNoticeAbandoned();
}

// Touches only the seen flag: the count and the notice list stay, and the views are told so they
// can follow.
void PhoneEngine::clearAbandonedQueueCallsFlag() {
    m_bAbandonedSeen = true;
    postNoticeAbandoned();
}

// For a lost connection: no window is closed here and the hub's counters and notices stay
// untouched. qkClearListeners() is the stronger form, which also closes windows and resets state.
void PhoneEngine::qkGrayListeners() {
    if (m_toolbarView) {
        m_toolbarView->onMissedCall();
        m_toolbarView->onNewChatsChanged();
    }
    for (IHubView* v : {m_blfView.get(), m_presenceView.get(), m_swUserView.get()})
        if (v)
            v->onConnectionLost();
    // The conference window greys and keeps what the user typed; it closes only when the session ends.
    if (m_conferenceWindow)
        m_conferenceWindow->onConnectionLost();
    for (IHubView* v :
         {m_scheduledConferencesView.get(), m_webclientConferencesView.get(), m_recentsView.get(),
          m_voicemailsView.get(), m_recordingsView.get(), m_contactsView.get(), m_activeCallsView.get(),
          m_queueCallsView.get(), m_wallboardView.get(), m_chatsView.get()})
        if (v)
            v->onConnectionLost();
    // These two windows get an invalid contact list in place of onConnectionLost().
    for (IHubView* v : {m_chatSettingsWindow.get(), m_chatComposerWindow.get()})
        if (v)
            v->onQKGotFullContacts(QVariant());
    for (IHubView* v : {m_compactStatusView.get(), m_settingsWindow.get()})
        if (v)
            v->onConnectionLost();
    if (m_greetingsWindow)
        m_greetingsWindow->onGotGreetings(QVariant());
    if (m_chatWindows)
        m_chatWindows->grayChatContent();
    if (m_display) {
        m_display->gdOnQKQueueStatusChanged();
        m_display->gdOnQKVoicemailsChanged();
    }
}

// For the end of a session. Most views get an invalid QVariant through their normal data callback,
// meaning no data, while the new contact, conference and chat composer windows are closed.
void PhoneEngine::qkClearListeners() {
    const QVariant lost;
    // -2 and not -1: both remove the notice, but -2 also zeroes the count and sends no reset
    // request to the session.
    onSIPMissedCall(-2);
    if (m_toolbarView) {
        m_toolbarView->onMissedCall();
        m_toolbarView->onNewChatsChanged();
    }
    if (m_newContactWindow)
        m_newContactWindow->closeWindow();
    if (m_blfView)
        m_blfView->onGotBLFs(lost);
    for (IHubView* v : {m_presenceView.get(), m_swUserView.get()})
        if (v)
            v->onQKGotBridges2(lost);
    for (IHubView* v : {m_conferenceWindow.get(), m_chatComposerWindow.get()})
        if (v)
            v->closeWindow();
    if (m_scheduledConferencesView)
        m_scheduledConferencesView->onQKGotConferences(lost);
    if (m_webclientConferencesView)
        m_webclientConferencesView->onConnectionLost();
    if (m_recentsView) {
        m_recentsView->onCallHistoryChanged(lost);
        m_recentsView->onQueueCallHistoryChanged(lost);
    }
    if (m_settingsWindow)
        m_settingsWindow->onConnectionLost();
    onQKGotVoicemails(lost);
    if (m_recordingsView)
        m_recordingsView->onQKGotRecordings(lost);
    if (m_contactsView)
        m_contactsView->onQKGotFullContacts(lost);
    if (m_activeCallsView)
        m_activeCallsView->onQKGotActiveCalls(lost);
    if (m_queueCallsView)
        m_queueCallsView->onQKGotQueueCalls2(lost);
    if (m_wallboardView)
        m_wallboardView->onQueuesStats(lost);
    if (m_chatsView)
        m_chatsView->onQKGotChats(lost);
    if (m_chatSettingsWindow)
        m_chatSettingsWindow->onQKGotFullContacts(lost);
    if (m_compactStatusView)
        m_compactStatusView->onConnectionLost();
    if (m_chatWindows) {
        // Chat windows close only when the current account has changed, as they belong to the
        // former one; otherwise, or without an accounts manager, they stay open and grey.
        if (m_accountsManager && m_accountsManager->currentAccountChanged())
            m_chatWindows->closeAllChatWindows();
        else
            m_chatWindows->grayChatContent();
    }
    if (m_greetingsWindow)
        m_greetingsWindow->onGotGreetings(lost);
    if (m_fwProfileManager)
        m_fwProfileManager->onSessionClosed();
    if (m_display) {
        m_display->gdOnQKQueueStatusChanged();
        m_display->gdOnQKVoicemailsChanged();
    }
    // The flag drops even without a display, so the next setIsQueueMember(true) counts as a change
    // and is announced.
    if (m_bQueueMember) {
        m_bQueueMember = false;
        if (m_display)
            m_display->gdOnQueueMemberStatusChanged();
    }
}
