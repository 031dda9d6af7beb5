#include "app/chat/HubChatEnv.h"

#include <QDateTime>

#include "app/chat/ChatView.h"
#include "app/core/PhoneEngine.h"
#include "app/core/Preferences.h"
#include "app/core/TranslationManager.h"
#include "app/kelvo/QKHub.h"
#include "app/kelvo/QKSession.h"
#include "app/model/ContactPhonebookItem.h"
#include "app/model/FwProfileManager.h"
#include "app/model/ModelServices.h"

QKSession* HubChatEnv::session() {
    return QKHub::instance().currentSession();
}

bool HubChatEnv::hasSession() const {
    return session() != nullptr;
}

bool HubChatEnv::isLogged() const {
    QKSession* s = session();
    return s && s->canRequest();
}

bool HubChatEnv::chatAllowed() const {
    QKSession* s = session();
    return s && s->chatAllowed();
}

QString HubChatEnv::accountKey() const {
    QKSession* s = session();
    return s ? s->accountKey() : QString();
}

QString HubChatEnv::extension() const {
    QKSession* s = session();
    return s ? s->extension() : QString();
}

ContactPtr HubChatEnv::lookupBridgeFormattedNumber(const QString& address) const {
    QKSession* s = session();
    return s ? s->lookupBridgeFormattedNumber(address) : nullptr;
}

ContactPtr HubChatEnv::lookupContactForRefresh(const ContactPtr& contact) const {
    QKSession* s = session();
    return s ? s->lookupContactForRefresh(contact) : nullptr;
}

ContactPtr HubChatEnv::lookupNumber(const QString& number) const {
    return hasSession() ? ModelServices::instance().lookupNumber(number, false) : nullptr;
}

void HubChatEnv::getChatMessages(const QString& party) {
    if (QKSession* s = session(); s && isLogged()) {
        s->cmdGetChatMessages2(party, {}, false);
    }
}

bool HubChatEnv::sendChatMsg(const QString& text, const QList<QPair<QString, QString>>& recipients,
                             std::function<void(const QKCommandFailure&)> notSent) {
    QKSession* s = session();
    return s && s->cmdSendChatMsg(text, recipients, std::move(notSent));
}

void HubChatEnv::setChatReceived(const std::vector<int32_t>& ids, const QString& party) {
    if (QKSession* s = session()) {
        s->cmdSetChatReceived(ids, party);
    }
}

bool HubChatEnv::deleteChat(const QString& party) {
    QKSession* s = session();
    return s && s->cmdDeleteChat(party);
}

void HubChatEnv::getChatContacts() {
    if (QKSession* s = session()) {
        s->getChatContacts();
    }
}

void HubChatEnv::getBlockedChatUsers() {
    if (QKSession* s = session()) {
        s->getBlockedChatUsers();
    }
}

bool HubChatEnv::canPlayChatSound() const {
    FwProfileManager* m = QKHub::instance().fwProfileManager();
    return m && m->canPlayChatSound();
}

bool HubChatEnv::canShowIncomingChatWindow() const {
    FwProfileManager* m = QKHub::instance().fwProfileManager();
    return m && m->canShowIncomingChatWindow();
}

bool HubChatEnv::isIdle() const {
    return theEngine && theEngine->m_bIdle;
}

qint64 HubChatEnv::appStartKey() const {
    return theEngine ? chatDateKey(QDateTime::fromSecsSinceEpoch(theEngine->m_nStartTime)) : 0;
}

namespace {
Preferences* prefs() {
    return theEngine ? theEngine->m_prefs.get() : nullptr;
}
}  // namespace

bool HubChatEnv::showDate() const {
    return !prefs() || prefs()->m_bChatShowDate();
}

bool HubChatEnv::showHistory() const {
    return prefs() && prefs()->m_bChatShowHistory();
}

void HubChatEnv::setShowDate(bool on) {
    if (Preferences* p = prefs()) {
        p->setM_bChatShowDate(on);
        p->saveToFile();
    }
}

void HubChatEnv::setShowHistory(bool on) {
    if (Preferences* p = prefs()) {
        p->setM_bChatShowHistory(on);
        p->saveToFile();
    }
}

QString HubChatEnv::incomingChatSound() const {
    return prefs() ? prefs()->m_strSndIncomingChat() : QStringLiteral("Default");
}

void HubChatEnv::setIncomingChatSound(const QString& name) {
    if (Preferences* p = prefs()) {
        p->setM_strSndIncomingChat(name);
        p->saveToFile();
    }
}

bool HubChatEnv::openChatWindowOnMessage() const {
    return prefs() && prefs()->m_bOpenChatWindow();
}

void HubChatEnv::setOpenChatWindowOnMessage(bool on) {
    if (Preferences* p = prefs()) {
        p->setM_bOpenChatWindow(on);
        p->saveToFile();
    }
}

QString HubChatEnv::webMeetingQuickLink() const {
    return theEngine && isLogged() ? theEngine->getWebMeetingQuickLink(true) : QString();
}

QString HubChatEnv::webMeetingOpenLink() const {
    return theEngine && isLogged() ? theEngine->getWebMeetingOpenLink() : QString();
}

bool HubChatEnv::openLink(const QString& url) {
    return theEngine && theEngine->openChromeURL(url);
}

void HubChatEnv::newChatsChanged(int count) {
    if (!theEngine) {
        return;
    }
    theEngine->m_nNewChats = count;
    if (theEngine->m_toolbarView) {
        theEngine->m_toolbarView->onNewChatsChanged();
    }
    if (theEngine->m_display) {
        theEngine->m_display->onNewChatsChanged();
    }
}

int HubChatEnv::newChatsCount() const {
    return theEngine ? theEngine->m_nNewChats : 0;
}

void HubChatEnv::switchToChatsTab() {
    if (theEngine) {
        theEngine->switchToChatBriefView();
    }
}

void HubChatEnv::switchToChatComposerWindow() {
    if (theEngine) {
        theEngine->switchToChatComposerWindow();
    }
}

void HubChatEnv::switchToChatSettingsWindow() {
    if (theEngine) {
        theEngine->switchToChatSettingsWindow();
    }
}

bool HubChatEnv::keypadShown() const {
    return theEngine && theEngine->m_bKeyboardShown;
}

int HubChatEnv::theme() const {
    return theEngine && theEngine->m_nScheme == 1 ? 1 : 0;
}

QString HubChatEnv::translate(const QString& key) const {
    return theEngine && theEngine->m_translationManager ? theEngine->m_translationManager->translate(key)
                                                        : key;
}
