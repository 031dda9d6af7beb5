/*
 * Answers the data model's questions about the running program and carries out its commands,
 * passing them on to the phone hub, the accounts manager, the current API session or the window
 * code. The session is fetched afresh on every call, so queries fall back to a neutral value (an
 * empty string, false, 0 or -1) when there is none, and session commands are dropped unless it is
 * logged in. The only data kept here is a copy of the active account's switchboard bridges, read
 * again when the account key changes. Queries that workers may call go through the shared
 * directory instead of the session pointer.
 */
#include "app/main/AppModelServices.h"

#include <QUrl>
#include <QVariant>

#include "app/accounts/SIPAccountProfile.h"
#include "app/accounts/SIPAccountsManager.h"
#include "app/chat/ChatEntry.h"
#include "app/chat/ChatWndManager.h"
#include "app/core/PhoneEngine.h"
#include "app/core/Preferences.h"
#include "app/core/TranslationManager.h"
#include "app/kelvo/QKDirectory.h"
#include "app/kelvo/QKHub.h"
#include "app/kelvo/QKSession.h"
#include "app/model/ContactsMap.h"
#include "app/model/FwProfile.h"
#include "app/model/FwProfileDest.h"
#include "app/model/PickedNumber.h"
#include "app/model/V15Conference.h"
#include "app/tabs/TabFeeds.h"

namespace {

// One entry of "account.swbridges" (the form AppSwitchboardServices::bridgesToStore writes).
std::shared_ptr<SwitchboardBridge> bridgeFromMap(const QVariantMap& m) {
    // Missing keys never fail the load: an absent "show" or "expanded" reads as true, an absent
    // text as an empty string. An entry holding only vex "200" and one group with id 3 becomes a
    // shown bridge with one unnamed group, shown and expanded.
    auto b = std::make_shared<SwitchboardBridge>();
    b->m_vex = m.value(QStringLiteral("vex")).toString();
    b->m_name = m.value(QStringLiteral("name")).toString();
    b->m_bShow = m.value(QStringLiteral("show"), true).toBool();
    for (const QVariant& gv : m.value(QStringLiteral("groups")).toList()) {
        const QVariantMap gm = gv.toMap();
        auto g = std::make_shared<SwitchboardGroup>();
        // -1 stands for an absent id only; a value that is there but cannot be converted comes out
        // of toInt() as 0.
        g->m_groupid = gm.value(QStringLiteral("id"), -1).toInt();
        g->m_name = gm.value(QStringLiteral("name")).toString();
        g->m_bShow = gm.value(QStringLiteral("show"), true).toBool();
        g->m_bExpanded = gm.value(QStringLiteral("expanded"), true).toBool();
        b->m_groups.push_back(g);
    }
    return b;
}

}  // namespace

AppModelServices::AppModelServices(PhoneEngine& hub, SIPAccountsManager& accounts)
    : m_hub(hub), m_accounts(accounts) {
    // Registered in the body, after all members are initialized, because from here on the model
    // can call in through ModelServices::instance().
    ModelServices::setInstance(this);
}

AppModelServices::~AppModelServices() {
    // Withdraws only itself: if another instance has been installed since, that one stays in
    // place.
    if (&ModelServices::instance() == this)
        ModelServices::setInstance(nullptr);
}

QKSession* AppModelServices::session() {
    // The pointer is borrowed for the current call. Don't store it or use it from a worker, since
    // the main thread may delete the session in between.
    return QKHub::instance().currentSession();
}

QKSession* AppModelServices::loggedIn() {
    QKSession* s = session();
    // The gate for session commands. A session that is closing counts as none here, while the
    // plain queries that use session() still read from it.
    return s && s->isLogged() && !s->isClosing() ? s : nullptr;
}

QString AppModelServices::translate(const QString& key) const {
    // Without a translation manager the key itself is returned, so callers still have a text to
    // show.
    return m_hub.m_translationManager ? m_hub.m_translationManager->translate(key) : key;
}

QString AppModelServices::imageName(ModelImage role) const {
    // The roles backed by a scheme-dependent hub image; every other role is the same picture in both schemes.
    if (const COLORSCHEME* s = m_hub.m_pScheme) {
        switch (role) {
            case ModelImage::ContactExtension:
                return s->m_imgContactQor;
            case ModelImage::ContactCompany:
                return s->m_imgContactBook;
            case ModelImage::ContactPersonal:
                return s->m_imgPersonalContacts;
            case ModelImage::GroupExpanded:
                return s->m_imgArrowUp;
            case ModelImage::GroupCollapsed:
                return s->m_imgArrowDn;
            case ModelImage::ConfAudio:
                return s->m_imgAudioConference;
            case ModelImage::ConfVideo:
                return s->m_imgVideoConference;
            case ModelImage::ConfEdit:
                return s->m_imgEdit;
            case ModelImage::ConfDelete:
                return s->m_imgGarbage3;
            case ModelImage::ConfJoin:
                return s->m_imgMeeting;
            case ModelImage::ConfAddPeople:
                return s->m_imgAddcontact;
            // Leaving the switch instead of returning lets the unlisted roles reach the base
            // class's names below, as every role does while the hub has no scheme.
            default:
                break;
        }
    }
    return ModelServices::imageName(role);
}

int AppModelServices::presenceSortBy() const {
    return m_hub.m_prefs ? m_hub.m_prefs->m_nswSortPresenceBy() : 0;
}

bool AppModelServices::canPerformSIP() const {
    return m_hub.canPerformSIP();
}

bool AppModelServices::isAvailableLines() const {
    // Any non-zero transfer mode is passed on as true. Before the line manager exists no line
    // counts as available.
    return m_hub.m_lineManager && m_hub.m_lineManager->isAvailableLines(m_hub.m_nTransferMode != 0);
}

int AppModelServices::transferMode() const {
    return m_hub.m_nTransferMode;
}

int AppModelServices::attendedTransferLine() const {
    return m_hub.m_nAttTransferLine;
}

bool AppModelServices::isWakingUp() const {
    return m_hub.m_bWaking;
}

bool AppModelServices::isKeypadShown() const {
    return m_hub.m_bKeyboardShown;
}

double AppModelServices::listRowHeight() const {
    // A hub height of 0 or less counts as not set and gives the base class's default; a height of
    // 28 is returned as it is.
    return m_hub.m_fRowHeight > 0 ? m_hub.m_fRowHeight : ModelServices::listRowHeight();
}

bool AppModelServices::isSwitchboardSettingsOpen() const {
    return bool(m_hub.m_switchboardSettingsWindow);
}

void AppModelServices::syncSwitchboardLists() {
    SIPAccountProfile* account = m_accounts.getCurrentActiveAccount();
    const QString key = account ? account->m_key : QString();
    // Without an account the key is empty, which equals the initial m_switchboardAccount, so the
    // flag is needed to tell "never loaded" from "loaded for an empty key". While the key stays
    // the same the stored bridges are not read again; going from account A to B and back to A
    // reads them three times.
    if (m_switchboardLoaded && key == m_switchboardAccount)
        return;
    m_switchboardLoaded = true;
    m_switchboardAccount = key;
    // Emptied before the account check, so that losing the active account leaves no bridges of the
    // previous one behind. The member is assigned in place, which keeps pointers handed out by
    // switchboardLists() pointing at the current lists.
    m_switchboard = SwitchboardLists();
    if (!account)
        return;
    for (const QVariant& v : account->loadSwitchboardBridges())
        m_switchboard.m_swBridges.push_back(bridgeFromMap(v.toMap()));
}

// Never returns null. The address stays the same for this object's lifetime but the contents are
// replaced when the account changes, so fetch the lists again rather than holding on to entries.
// Changes made through the pointer act on this copy and last until the next reload.
SwitchboardLists* AppModelServices::switchboardLists() {
    syncSwitchboardLists();
    return &m_switchboard;
}

int AppModelServices::switchboardGroupExpanded(const QString& vex, int groupId) const {
    // The query is const but may have to load first, hence the cast; this also ties it to the main
    // thread, as the lists have no lock.
    const_cast<AppModelServices*>(this)->syncSwitchboardLists();
    // Gives 1 for expanded, 0 for collapsed and -1 when no bridge with this vex has the group.
    // With group 3 collapsed under "200", ("200", 3) gives 0 and ("200", 4) gives -1. A matching
    // bridge without the group doesn't end the search, and the first matching group wins.
    for (const auto& b : m_switchboard.m_swBridges)
        if (b->m_vex == vex)
            for (const auto& g : b->m_groups)
                if (g->m_groupid == groupId)
                    return g->m_bExpanded ? 1 : 0;
    return -1;
}

bool AppModelServices::hasActiveAccount() const {
    return m_accounts.getCurrentActiveAccount() != nullptr;
}

bool AppModelServices::isChatBlocked(const QString& bridgedExtension) const {
    const SIPAccountProfile* p = m_accounts.getCurrentActiveAccount();
    // Without an active account nothing counts as blocked.
    return p && p->m_blockedchats.contains(bridgedExtension);
}

bool AppModelServices::hasSession() const {
    return session() != nullptr;
}

bool AppModelServices::isLoggedIn() const {
    // Asks the hub, not loggedIn(), which is the check the commands in this class use.
    return m_hub.qkHasQKSesssion();
}

bool AppModelServices::isClosing() const {
    // Also asked from workers: through the directory, never the session the main thread may be deleting.
    const std::shared_ptr<QKDirectory> d = QKHub::instance().currentDirectory();
    // No directory counts as closing, so a worker that polls this gives up instead of waiting for
    // a session. The local shared_ptr keeps the flag's owner alive during the read.
    return !d || d->closing.load(std::memory_order_acquire);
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

bool AppModelServices::overrideActive() const {
    const QKSession* s = session();
    return s && s->overrideActive();
}

int AppModelServices::overrideProfileId() const {
    const QKSession* s = session();
    // -1 stands for "no session"; check overrideActive() before relying on the id.
    return s ? s->overrideProfileId() : -1;
}

int AppModelServices::idleProfileType() const {
    // These values stand if the hub leaves its outputs unwritten. The minutes are needed only to
    // make the call and are then dropped.
    int type = 2, minutes = 5;
    m_hub.qkGetIdleParams(&type, &minutes);
    return type;
}

BridgePtr AppModelServices::lookupBridgeForNumber(const QString& number) const {
    // Also called from the contacts store's workers; the map locks itself.
    const std::shared_ptr<QKDirectory> d = QKHub::instance().currentDirectory();
    // Holding the shared_ptr keeps the directory, and so the map, alive until the lookup returns,
    // even if the hub drops it meanwhile. Null means either "not found" or "closing"; callers
    // can't tell the two apart.
    return d && !d->closing.load(std::memory_order_acquire) ? d->bridges.lookupBridgeForNumber(number)
                                                            : nullptr;
}

ContactPtr AppModelServices::lookupNumber(const QString& number, bool noCache) const {
    // The session's own lookup asks this one for the store's answer: go to the store, not back to it.
    // Also called from the history worker; the store locks itself.
    const std::shared_ptr<QKDirectory> d = QKHub::instance().currentDirectory();
    return d && !d->closing.load(std::memory_order_acquire) ? d->contacts.lookupNumber(number, noCache)
                                                            : nullptr;
}

PresenceItemPtr AppModelServices::presenceItemFor(const ContactPtr& contact) const {
    const QKSession* s = session();
    // Both the session and the contact must be there; a null contact never reaches the session.
    return s && contact ? s->lookupPresenceItem(contact) : nullptr;
}

void AppModelServices::dial(const std::shared_ptr<PickedNumber>& pick) {
    if (!pick)
        return;
    // Repacks the model's pick into the hub's own structure. The contact stays an invalid QVariant
    // when the pick has none, so the receiver can test for it without unwrapping a null pointer.
    DialPick d;
    d.number = pick->number;
    d.bridgedNumber = pick->getBridgedNumber();
    if (pick->pbitem)
        d.contact = QVariant::fromValue(pick->pbitem);
    d.bActivateUI = pick->bActivateUI;
    m_hub.UISendNumberAndMakeCall(d);
}

void AppModelServices::openPrivateConferenceWindow(const std::vector<ContactPtr>& contacts) {
    QVariantList participants;
    // Order and duplicates are kept, and a null contact is not filtered out: it becomes a valid
    // variant holding a null pointer.
    for (const ContactPtr& c : contacts)
        participants << QVariant::fromValue(c);
    m_hub.switchToV15PrivateConferenceWindow(participants);
}

void AppModelServices::openConferenceWindow(const std::shared_ptr<V15Conference>& conf) {
    // The variant holds the shared_ptr itself, so it shares ownership of the conference, and the
    // receiver must unwrap it as exactly this pointer type.
    m_hub.switchToV15NewConferenceWindow(QVariant::fromValue(conf));
}

void AppModelServices::openChatWindow(const std::vector<ContactPtr>& partners, const QString& account,
                                      bool manual) {
    // Without a chat window manager the request is silently dropped.
    if (ChatWndManager* chats = ChatWndManager::instance())
        chats->openChatWindow(partners, account, manual);
}

void AppModelServices::sendGetMyRights() {
    if (QKSession* s = loggedIn())
        s->cmdGetMyRights();
}

void AppModelServices::openContactEditor(const ContactPtr& contact) {
    m_hub.switchToNewContactWindow(QVariant::fromValue(contact));
}

void AppModelServices::sendEmail(const QString& address) {
    if (!m_hub.m_launcher || address.trimmed().isEmpty())
        return;
    // The address comes from the PBX's directory: it is only ever the path of a mailto link.
    QUrl url;
    url.setScheme(QStringLiteral("mailto"));
    url.setPath(address.trimmed());
    // Full encoding turns a '?' in the address into %3F, so text after it stays part of the path
    // and can't become a mail field such as cc or subject.
    m_hub.m_launcher->openUrl(url.toString(QUrl::FullyEncoded));
}

void AppModelServices::openUrl(const QString& link) {
    m_hub.openChromeURL(link);
}

void AppModelServices::notifyContactsChanged() {
    if (QKSession* s = loggedIn())
        s->getContacts2(true);
}

void AppModelServices::selectFwProfile(int type) {
    // Goes to the hub with no session check here, unlike cmdSetFwProfile(), which needs a
    // logged-in session.
    m_hub.qkSetFwProfile(type);
}

void AppModelServices::cmdSetFwProfile(const std::shared_ptr<FwProfile>& profile, const QString& msg,
                                       bool isOverride, bool withOverride) {
    QKSession* s = loggedIn();
    if (!s || !profile)
        return;
    // Without withOverride the short form is sent, and msg and isOverride are ignored whatever
    // they hold.
    if (withOverride)
        s->cmdSetFwProfile(profile, msg, isOverride);
    else
        s->cmdSetFwProfile(profile);
}

void AppModelServices::initFwProfileDest(FwProfileDest& dest) {
    // A new destination starts as the user's own extension, or as an empty number without a
    // session.
    dest.m_number = extension();
}

void AppModelServices::cmdGetScheduledConference(int confid, const QString& pin) {
    if (QKSession* s = loggedIn())
        s->cmdGetScheduledConference(confid, pin);
}

void AppModelServices::cmdDeleteScheduledConference(int confid, const QString& pin) {
    if (QKSession* s = loggedIn())
        s->cmdDeleteScheduledConference(confid, pin);
}

void AppModelServices::cmdDeleteWebMeeting(int id) {
    if (QKSession* s = loggedIn())
        s->cmdDeleteWebMeeting(id);
}

void AppModelServices::endPrivateConference() {
    if (QKSession* s = loggedIn())
        s->endPrivateConference();
}

void AppModelServices::displayGotFwProfile(const std::shared_ptr<FwProfile>& profile) {
    // A null profile is sent as an invalid variant, not as one wrapping a null pointer, so
    // receivers can check isValid(). The two views are told independently, because either slot may
    // be empty.
    const QVariant v = profile ? QVariant::fromValue(profile) : QVariant();
    if (m_hub.m_display)
        m_hub.m_display->onQKGotFwProfile(v);
    if (m_hub.m_compactStatusView)
        m_hub.m_compactStatusView->onQKGotFwProfile(v);
}

void AppModelServices::displayGotFwCustomParams(const std::shared_ptr<FwProfile>& profile) {
    const QVariant v = profile ? QVariant::fromValue(profile) : QVariant();
    if (m_hub.m_display)
        m_hub.m_display->onQKGotFwCustomParams(v);
    if (m_hub.m_compactStatusView)
        m_hub.m_compactStatusView->onQKGotFwCustomParams(v);
}

void AppModelServices::fwWindowGotFwProfile(const std::shared_ptr<FwProfile>& profile) {
    // Follows the same null convention as the display notices, but reaches only the forwarding
    // rules view and is dropped while there is none.
    if (m_hub.m_forwardingRulesView)
        m_hub.m_forwardingRulesView->onQKGotFwProfile(profile ? QVariant::fromValue(profile) : QVariant());
}

void AppModelServices::fwWindowReloadProfiles() {
    if (m_hub.m_forwardingRulesView)
        m_hub.m_forwardingRulesView->onQKReloadProfiles();
}

void AppModelServices::fwWindowOverrideChanged() {
    if (m_hub.m_forwardingRulesView)
        m_hub.m_forwardingRulesView->onQKCurrentProfileOverrideChanged();
}

void AppModelServices::contactsTabGotFullContacts(const std::vector<ContactPtr>& contacts) {
    // The three full-contacts notices go to free functions of the tabs and chat code, not through
    // slots of the hub.
    tabs::gotFullContacts(contacts);
}

void AppModelServices::chatSettingsGotFullContacts(const std::vector<ContactPtr>& contacts) {
    chat::settingsGotFullContacts(contacts);
}

void AppModelServices::chatComposerGotFullContacts(const std::vector<ContactPtr>& contacts) {
    chat::composerGotFullContacts(contacts);
}
