/*
 * Carries the main window's requests to the tone player, the accounts, the API session and the
 * chat windows. The tone calls go straight through; a line is looked up only to decide whether the
 * calling tone may play. The session-backed calls fetch the session anew each time through
 * session(), so nothing here holds a pointer to one that has gone, and each has its own answer for
 * when there is none.
 */
#include "app/main/MainWindowServices.h"

#include "app/accounts/SIPAccountsManager.h"
#include "app/chat/ChatWndManager.h"
#include "app/kelvo/QKConnector.h"
#include "app/kelvo/QKHub.h"
#include "app/kelvo/QKSession.h"
#include "app/lines/SIPSoundTones.h"
#include "app/main/UiLines.h"
#include "app/model/FwProfileManager.h"

#include <QAction>
#include <QMenu>

void AppWindowTones::ringingStop() {
    m_tones.ringingStop();
}
void AppWindowTones::callingStart() {
    m_tones.callingStart();
}
void AppWindowTones::callingStop() {
    m_tones.callingStop();
}
void AppWindowTones::dialtoneStop() {
    m_tones.dialtoneStop();
}
void AppWindowTones::intercomStop() {
    m_tones.intercomStop();
}
void AppWindowTones::busyStop() {
    m_tones.busyStop();
}
void AppWindowTones::stopITunes() {
    m_tones.stopITunes();
}
void AppWindowTones::startRinging(IUiLine*) {
    m_tones.ringingStart();
}
void AppWindowTones::startTweeting() {
    m_tones.tweetStart();
}
// Without a finder, or for a line it does not know, the answer is no.
bool AppWindowTones::canPlayCalling(IUiLine* line) const {
    const UiLine* l = m_find ? m_find(line) : nullptr;
    return l && l->line().m_bCanPlayCalling;
}

// A session that is closing counts as no session, so callers get their fallback, such as -1 from
// sessionNumber(), while it shuts down.
QKSession* AppMainViewServices::session() const {
    QKSession* s = m_connector.session();
    return s && !s->isClosing() ? s : nullptr;
}

bool AppMainViewServices::patchAccountsMenu(QAction* item) {
    return m_accounts.patchAccountsMenu(item);
}

int AppMainViewServices::sessionNumber() const {
    const QKSession* s = session();
    return s ? s->number() : -1;
}

bool AppMainViewServices::requestWelcomeEmail() {
    QKSession* s = session();
    return s && s->cmdRequestWelcomeEmail(true);
}

int AppMainViewServices::conferencePartnersCount() const {
    const QKSession* s = session();
    return s ? s->getConferencePartnersCount() : 0;
}

void AppMainViewServices::setHasUpdates(bool has, const QString& fileName) {
    if (QKSession* s = session())
        s->setHasUpdates(has, fileName);
}

bool AppMainViewServices::currentProfileOverride() const {
    const QKSession* s = session();
    return s && s->overrideActive();
}

void AppMainViewServices::getMyProfile() {
    if (FwProfileManager* profiles = QKHub::instance().fwProfileManager())
        profiles->getMyProfile();
}

bool AppMainViewServices::chatMenuEnabled() const {
    return ChatWndManager::instance() != nullptr;
}

void AppMainViewServices::patchChatMenu(QAction* item) {
    ChatWndManager* chats = ChatWndManager::instance();
    // Rebuilt at every validation: the submenu made the time before goes.
    QMenu* before = item->menu();
    // Without a chat manager the item loses its submenu.
    item->setMenu(chats ? chats->patchChatMenu(qobject_cast<QWidget*>(item->parent())) : nullptr);
    // The old menu goes only after the item has let go of it, and through the event loop, in case
    // it is still handling an event.
    if (before)
        before->deleteLater();
}
