#include "app/main/AppModelServices.h"

#include "app/accounts/SIPAccountProfile.h"
#include "app/accounts/SIPAccountsManager.h"
#include "app/chat/ChatEntry.h"
#include "app/chat/ChatWndManager.h"
#include "app/core/PhoneEngine.h"
#include "app/core/Preferences.h"
#include "app/core/Tools.h"
#include "app/core/TranslationManager.h"
#include "app/kelvo/QKHub.h"
#include "app/kelvo/QKSession.h"
#include "app/main/AppServices.h"
#include "app/model/ContactPhonebookItem.h"
#include "app/model/ContactsMap.h"
#include "app/model/NSBridge.h"
#include "app/model/PickedNumber.h"
#include "app/model/PresenceItem.h"
#include "app/tabs/TabFeeds.h"

#include "app/main/ApiSessionAdapter.h"

namespace {

const QString kVex = QStringLiteral("vex"), kName = QStringLiteral("name"), kShow = QStringLiteral("show"),
              kGroups = QStringLiteral("groups"), kId = QStringLiteral("id"),
              kExpanded = QStringLiteral("expanded");

std::shared_ptr<SwitchboardBridge> bridgeFromMap(const QVariantMap& m) {
    auto b = std::make_shared<SwitchboardBridge>();
    b->m_vex = m.value(kVex).toString();
    b->m_name = m.value(kName).toString();
    b->m_bShow = m.value(kShow, true).toBool();
    for (const QVariant& gv : m.value(kGroups).toList()) {
        const QVariantMap gm = gv.toMap();
        auto g = std::make_shared<SwitchboardGroup>();
        g->m_groupid = gm.value(kId, -1).toInt();
        g->m_name = gm.value(kName).toString();
        g->m_bShow = gm.value(kShow, true).toBool();
        g->m_bExpanded = gm.value(kExpanded, true).toBool();
        b->m_groups.push_back(g);
    }
    return b;
}

QVariantMap bridgeToMap(const SwitchboardBridge& b) {
    QVariantList groups;
    for (const auto& g : b.m_groups)
        groups << QVariantMap{
            {kId, g->m_groupid}, {kName, g->m_name}, {kShow, g->m_bShow}, {kExpanded, g->m_bExpanded}};
    return {{kVex, b.m_vex}, {kName, b.m_name}, {kShow, b.m_bShow}, {kGroups, groups}};
}

}  // namespace

AppModelServices::AppModelServices(AppServices& services, ChatWndManager* chats)
    : m_services(services), m_chats(chats) {
    ModelServices::setInstance(this);
}

AppModelServices::~AppModelServices() {
    if (&ModelServices::instance() == this)
        ModelServices::setInstance(nullptr);
}

QKSession* AppModelServices::session() const {
    return QKHub::instance().currentSession();
}

QString AppModelServices::translate(const QString& key) const {
    const PhoneEngine& hub = m_services.hub();
    return hub.m_translationManager ? hub.m_translationManager->translate(key) : key;
}

int AppModelServices::presenceSortBy() const {
    return m_services.hub().m_prefs->m_nswSortPresenceBy();
}

bool AppModelServices::canPerformSIP() const {
    return m_services.hub().canPerformSIP();
}

bool AppModelServices::isAvailableLines() const {
    const PhoneEngine& hub = m_services.hub();
    return hub.m_lineManager && hub.m_lineManager->isAvailableLines(hub.m_nTransferMode != 0);
}

int AppModelServices::transferMode() const {
    return m_services.hub().m_nTransferMode;
}

int AppModelServices::attendedTransferLine() const {
    return m_services.hub().m_nAttTransferLine;
}

bool AppModelServices::isKeypadShown() const {
    return m_services.hub().m_bKeyboardShown;
}

void AppModelServices::syncSwitchboardLists() {
    SIPAccountProfile* account = m_services.accounts().getCurrentActiveAccount();
    const QString key = account ? account->m_key : QString();
    if (m_switchboardLoaded && key == m_switchboardAccount)
        return;
    m_switchboardLoaded = true;
    m_switchboardAccount = key;
    m_switchboard = SwitchboardLists();
    if (!account)
        return;
    for (const QVariant& v : account->loadSwitchboardBridges())
        m_switchboard.m_swBridges.push_back(bridgeFromMap(v.toMap()));
}

SwitchboardLists* AppModelServices::switchboardLists() {
    syncSwitchboardLists();
    return &m_switchboard;
}

void AppModelServices::saveSwitchboardBridges() {
    syncSwitchboardLists();
    SIPAccountProfile* account = m_services.accounts().getCurrentActiveAccount();
    if (!account)
        return;
    QVariantList list;
    for (const auto& b : m_switchboard.m_swBridges)
        list << bridgeToMap(*b);
    account->saveSwitchboardBridges(list);
}

bool AppModelServices::hasActiveAccount() const {
    return m_services.accounts().getCurrentActiveAccount() != nullptr;
}

bool AppModelServices::isChatBlocked(const QString& bridgedExtension) const {
    SIPAccountProfile* account = m_services.accounts().getCurrentActiveAccount();
    return account && account->isChatBlocked(bridgedExtension);
}

int AppModelServices::switchboardGroupExpanded(const QString& vex, int groupId) const {
    const_cast<AppModelServices*>(this)->syncSwitchboardLists();
    for (const auto& b : m_switchboard.m_swBridges)
        if (b->m_vex == vex)
            for (const auto& g : b->m_groups)
                if (g->m_groupid == groupId)
                    return g->m_bExpanded ? 1 : 0;
    return -1;
}

bool AppModelServices::hasSession() const {
    return session() != nullptr;
}

bool AppModelServices::isLoggedIn() const {
    const QKSession* s = session();
    return s && s->isLogged();
}

bool AppModelServices::isClosing() const {
    const QKSession* s = session();
    return !s || s->isClosing();
}

int AppModelServices::sessionState() const {
    const QKSession* s = session();
    return s ? s->state() : 0;
}

QString AppModelServices::extension() const {
    const QKSession* s = session();
    return s ? s->extension() : QString();
}

QString AppModelServices::mail() const {
    const QKSession* s = session();
    return s ? s->mail() : QString();
}

QString AppModelServices::mobileNumber() const {
    const QKSession* s = session();
    return s ? s->mobile() : QString();
}

QString AppModelServices::vmailDialCode() const {
    const QKSession* s = session();
    return s ? s->vmailDialCode() : QString();
}

QString AppModelServices::intercomDialCode() const {
    const QKSession* s = session();
    return s ? s->intercomDialCode() : QString();
}

bool AppModelServices::chatAllowed() const {
    const QKSession* s = session();
    return s && s->chatAllowed();
}

QString AppModelServices::accountKey() const {
    const QKSession* s = session();
    return s ? s->accountKey() : QString();
}

QString AppModelServices::webMeetingUri() const {
    const QKSession* s = session();
    return s ? s->webMeetingUri() : QString();
}

BridgePtr AppModelServices::lookupBridgeForNumber(const QString& number) const {
    const QKSession* s = session();
    return s && !s->isClosing() ? s->lookupBridgeForNumber(number) : nullptr;
}

ContactPtr AppModelServices::lookupNumber(const QString& number, bool noCache) const {
    // The contacts store itself: the session's own lookup adds the conference rows and asks here.
    const QKSession* s = session();
    return s && !s->isClosing() ? s->contactsMap().lookupNumber(number, noCache) : nullptr;
}

PresenceItemPtr AppModelServices::presenceItemFor(const ContactPtr& contact) const {
    const QKSession* s = session();
    return s && contact ? s->lookupPresenceItem(contact) : nullptr;
}

void AppModelServices::dial(const std::shared_ptr<PickedNumber>& pick) {
    if (!pick)
        return;
    DialPick dp;
    dp.number = pick->number;
    dp.bridgedNumber = pick->getBridgedNumber();
    dp.bActivateUI = pick->bActivateUI;
    m_services.hub().UISendNumberAndMakeCall(dp);
}

void AppModelServices::openPrivateConferenceWindow(const std::vector<ContactPtr>& contacts) {
    QVariantList list;
    for (const ContactPtr& c : contacts)
        list << QVariant::fromValue(c);
    m_services.hub().switchToV15PrivateConferenceWindow(list);
}

void AppModelServices::openChatWindow(const std::vector<ContactPtr>& partners, const QString& account,
                                      bool manual) {
    if (m_chats && !partners.empty())
        m_chats->openChatWindow(partners, account, manual);
}

void AppModelServices::sendGetMyRights() {
    if (QKSession* s = session())
        s->cmdGetMyRights();
}

void AppModelServices::openContactEditor(const ContactPtr& contact) {
    m_services.hub().switchToNewContactWindow(contact ? QVariant::fromValue(contact) : QVariant());
}

void AppModelServices::sendEmail(const QString& address) {
    tools::sendEmail(address, QString(), QString());
}

void AppModelServices::openUrl(const QString& link) {
    m_services.hub().openChromeURL(link);
}

void AppModelServices::notifyContactsChanged() {
    if (QKSession* s = session())
        s->getContacts2(true);
}

void AppModelServices::contactsTabGotFullContacts(const std::vector<ContactPtr>& contacts) {
    tabs::gotFullContacts(contacts);
}

void AppModelServices::chatSettingsGotFullContacts(const std::vector<ContactPtr>& contacts) {
    chat::settingsGotFullContacts(contacts);
}

void AppModelServices::chatComposerGotFullContacts(const std::vector<ContactPtr>& contacts) {
    chat::composerGotFullContacts(contacts);
}
