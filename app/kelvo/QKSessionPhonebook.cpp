// The phonebook and extension answers into the contacts store and the extension lists; the session's lookups.
#include <algorithm>

#include "app/core/Tools.h"
#include "app/kelvo/KelvoLog.h"
#include "app/kelvo/QKContacts.h"
#include "app/kelvo/QKDirectory.h"
#include "app/kelvo/QKHub.h"
#include "app/kelvo/QKListener.h"
#include "app/kelvo/QKSession.h"
#include "app/kelvo/QKSoap.h"
#include "app/kelvo/QKText.h"
#include "app/kelvo/QKTimings.h"
#include "app/model/PresenceItem.h"
#include "app/schema/GenericMessage.pb.h"

using kelvo::klv;
using namespace Kelvo::Notifications;

namespace {

// Label and icon of a system extension kind; false for kinds the lists skip.
struct DnKind {
    // The type is compared with the type in the PBX's extension list. The label is a translation
    // key, used as the name when an extension comes without one.
    int type;
    const char* label;
    const char* icon;
};
// Being listed here decides whether an extension gets into the system list. A kind without an
// icon, such as parking, carries an empty string, not a null pointer, because the icon is
// converted to a QString without a test.
constexpr DnKind kSysKinds[] = {
    {DnQueue, ".etype.queue", "group1"},
    {DnRingGroup, ".etype.ring", "group1"},
    {DnIvr, ".etype.ivr", "music"},
    {DnFax, ".etype.fax", "fax"},
    {DnConference, ".etype.conference", "group1"},
    {DnParking, ".etype.parking", ""},
    {DnSpecialMenu, ".etype.specmenu", "music"},
};

// The pointer refers to the constant table, so it stays valid and must not be freed. Null means
// that the kind is not listed.
const DnKind* sysKind(int type) {
    for (const DnKind& k : kSysKinds) {
        if (k.type == type) {
            return &k;
        }
    }
    return nullptr;
}

}  // namespace

// The method is const but gives out a changeable map: the directory hangs on a pointer, and the
// session's constness does not extend to it.
ContactsMap& QKSession::contactsMap() const {
    return m_directory->contacts;
}

BridgesMap& QKSession::bridgesMap() const {
    return m_directory->bridges;
}

namespace {

// IsInitialized is false when a required field is missing, also inside a nested entry. One broken
// entry therefore rejects the whole phonebook, and the contacts held so far stay.
bool usablePhonebook(const GenericMessage& answer, int id) {
    return id == 202 && answer.has_lookupresult() && answer.lookupresult().IsInitialized();
}

}  // namespace

// Works in three steps: fill the request, turn the answer into records off the main thread, and
// swap these in on the main thread through applyPhonebook.
bool QKSession::cmdGetContacts() {
    // A phonebook of a hundred thousand contacts is made into records off the main thread; the main thread
    // only swaps them in.
    const QString group = QKHub::translated(".nc.mobile");
    return startRequest(
        QStringLiteral("GetContacts"), 104,
        [](QKSession&, GenericMessage& msg) {
            auto* lookup = msg.mutable_lookupcontact();
            lookup->set_extincluded(true);
            lookup->set_sortby(SortContactsBy1);
        },
        [group](const GenericMessage& answer) -> std::shared_ptr<void> {
            // This step is not given a message id, so it takes the id from the answer itself. Null
            // tells the last step that there is nothing to apply.
            if (!usablePhonebook(answer, answer.messageid())) {
                return nullptr;
            }
            return kelvo::preparePhonebook(answer.lookupresult(), group);
        },
        [](QKSession& s, const GenericMessage& answer, int id, const std::shared_ptr<void>& prepared) {
            // An answer of another kind ends quietly here. The right kind without prepared records
            // is an incomplete one, which is logged below.
            if (id != 202 || !answer.has_lookupresult()) {
                return;
            }
            if (!prepared) {
                klv(s.number(), QStringLiteral("incomplete phonebook answer ignored"));
                return;
            }
            // The cast has to name the type that preparePhonebook made above, since
            // shared_ptr<void> has lost it and nothing checks it at run time.
            s.applyPhonebook(*std::static_pointer_cast<kelvo::PreparedPhonebook>(prepared),
                             answer.lookupresult().entries_size());
        });
}

bool QKSession::cmdGetExtensions() {
    return startRequest(
        QStringLiteral("GetExtensions"), 109,
        [](QKSession&, GenericMessage& msg) { msg.mutable_getextensions(); },
        [](QKSession& s, const GenericMessage& answer, int id) {
            // Only an extension list replaces the lists: an error answer keeps what the last list gave.
            if (id != 206 || !answer.has_extensions()) {
                klv(s.number(), QStringLiteral("GetExtensions answered %1, lists kept").arg(id));
                return;
            }
            const ResponseGetExtensions& list = answer.extensions();
            if (!list.IsInitialized()) {
                klv(s.number(), QStringLiteral("incomplete extension list ignored"));
                return;
            }
            // A complete but empty list is a valid answer and does clear the lists, unlike the
            // error and incomplete answers above.
            if (list.items_size() > 0) {
                s.onGotExtensions(&list, list.items_size());
            } else {
                s.onGotExtensions(nullptr, 0);
            }
        });
}

// Asks for the phonebook after a delay, so that a burst of change events need not fetch it each
// time. Refused unless the session is logged in and its notification stream has started.
bool QKSession::cmdTriggerGetContacts() {
    if (m_bClosing || m_nState != LoggedIn || !m_bStreamStarted) {
        return false;
    }
    if (!m_directory->contactsTimer) {
        // The timer is made on the first trigger and kept. Its function goes through the listener,
        // which tests its session pointer before use, and does not hold the session directly.
        QKListener* listener = m_listener.get();
        m_directory->contactsTimer = std::make_unique<ResetableTimer>(
            [listener](const QVariant&) { listener->onContactsTimerElapsed(); }, listener);
    }
    // The timer takes seconds: a configured count of 500 is passed as 0.5.
    m_directory->contactsTimer->trigger(double(QKTimings::current().contactsDebounce.count()) / 1000.0);
    return true;
}

void QKListener::onContactsTimerElapsed() {
    if (m_session) {
        m_session->cmdGetContacts();
    }
}

// The event serves only as a signal. Its id and contact type must be present but are not used
// further, because the whole phonebook is fetched again.
void QKSession::onGotPhonebookChanged(const ResponsePhonebookChanged& event) {
    if (event.has_update() && event.update().has_id() && event.update().has_contacttype()) {
        cmdTriggerGetContacts();
    }
}

// Prepares the records on the calling thread and then takes the same path as cmdGetContacts. The
// prepared book is a temporary that lives until applyPhonebook has returned.
void QKSession::onGotContacts(const ResponseLookup& result, int count) {
    applyPhonebook(*kelvo::preparePhonebook(result, QKHub::translated(".nc.mobile")), count);
}

// Merges the entries that belong to known extensions, replaces the rest of the phonebook in one go
// and then refreshes the views. The count is used for the log alone.
void QKSession::applyPhonebook(kelvo::PreparedPhonebook& prepared, int count) {
    klv(m_nSession, QStringLiteral("got %1 contacts").arg(count));
    const QString group = QKHub::translated(".nc.mobile");
    ContactsMap& store = contactsMap();
    for (const kelvo::PreparedPhonebook::ExtensionEntry& e : prepared.extensions) {
        // An entry whose extension already has a contact updates that contact, and its own record
        // is dropped from the book. This has to come before replacePhonebook, or the same person
        // would be stored twice. Entries without a known extension stay in the book as contacts of
        // their own.
        if (ContactPtr known = lookupLocalExtension(e.extension)) {
            store.modify(known,
                         [&](ContactPhonebookItem& c) { kelvo::applyPhonebookEntry(c, *e.entry, group); });
            prepared.book->drop(e.record);
        }
    }
    // What gave way is unmarked and freed on the worker.
    auto removed = std::make_shared<ContactsMap::Removed>();
    store.replacePhonebook(*prepared.book, *removed);
    // The pointer is moved away, so `removed` must not be used after this line.
    kelvo::releaseOffThread(std::move(removed));
    getContacts2(true);
}

// Rebuilds both extension lists, the conference numbers and the extension contacts from one
// answer. A null result with count 0 leaves the lists empty.
void QKSession::onGotExtensions(const ResponseGetExtensions* result, int count) {
    klv(m_nSession, QStringLiteral("got %1 extensions").arg(count));
    QKDirectory& dir = *m_directory;
    // Everything is cleared before the loop, so an extension that the PBX no longer reports also
    // vanishes from the lists.
    dir.sysExtensions.clear();
    dir.extensions.clear();
    dir.contacts.clearExtensions();
    // New contacts are collected and handed to the store together, so the views are refreshed once
    // and not for each contact.
    std::vector<ContactPtr> added;
    QString conference;
    if (result && count > 0) {
        for (const ExtensionInfo& item : result->items()) {
            if (!item.has_action() || !item.has_id()) {
                continue;
            }
            // The choice of names below tests isNull, so a name that was not sent must arrive as
            // null here.
            const QString first = textOrNull(item.firstname());
            const QString last = textOrNull(item.lastname());
            const QString number = recordText(item.number());
            const QString mail = textOrNull(item.emailaddress());
            const QString mobile = textOrNull(item.mobilenumber());
            const int type = item.has_type() ? int(item.type()) : 0;
            auto makeContact = [&](const QString& firstname) {
                ContactPtr c = ContactPhonebookItem::create();
                c->firstname = firstname;
                c->lastname = last;
                c->setExtension(number);
                c->setDef_email(mail);
                c->setDef_mobile(mobile);
                return c;
            };
            if (type == DnExtension) {
                auto e = std::make_shared<SysExtension>();
                e->number = number;
                // "Ann" and "Lee" give "Ann Lee"; if one of them is missing, the other stands
                // alone without a stray space.
                e->name = !first.isNull() && !last.isNull() ? first + QLatin1Char(' ') + last
                                                            : (!first.isNull() ? first : last);
                dir.extensions.push_back(e);
                // Only a number that the store cannot find gets a new contact, so a contact that
                // is already there keeps its data.
                if (!dir.contacts.lookupNumber(number, false)) {
                    ContactPtr c = makeContact(!first.isNull() ? first : last);
                    c->contactid = item.id();
                    c->kelvoid = item.id();
                    added.push_back(c);
                }
                continue;
            }
            const DnKind* kind = sysKind(type);
            if (!kind) {
                continue;
            }
            auto e = std::make_shared<SysExtension>();
            e->bSysIsQueue = type == DnQueue;
            e->bSysIsRingGroup = type == DnRingGroup;
            e->number = number;
            // System extensions take the first name, else the last name, and the two are not
            // joined. A queue without either shows the translated ".etype.queue".
            e->name = !first.isNull() ? first : (!last.isNull() ? last : QKHub::translated(kind->label));
            e->image = QString::fromLatin1(kind->icon);
            dir.sysExtensions.push_back(e);
            // If the list has several conference extensions, the last one is used.
            if (type == DnConference) {
                conference = number;
            }
            // A queue 800 then stands in the list twice: plain, and right after it as a voicemail
            // target with the same number. Searches by number alone meet the plain one first, and
            // getSysExtensionForFwView tells them apart by bAsVoicemail.
            if ((e->bSysIsQueue || e->bSysIsRingGroup) && m_bProtocol110) {
                auto twin = std::make_shared<SysExtension>(*e);
                twin->bAsVoicemail = true;
                dir.sysExtensions.push_back(twin);
            }
            if (!dir.contacts.lookupNumber(number, false)) {
                ContactPtr c = makeContact(e->name);
                // All contacts made for system extensions share this id, so the id does not
                // identify one of them; the extension number does.
                c->contactid = kContactSysExtension;
                c->group = QKHub::translated(".pbtype.sysext");
                added.push_back(c);
            }
        }
    }
    {
        // Both values change under one lock, and the getters take the same lock. Conference 700
        // and user 101 give the private number "700**101". Without a conference extension both
        // become null, so no old number is left behind.
        std::lock_guard lock(dir.confMutex);
        if (!conference.isNull()) {
            dir.conferenceExtension = conference;
            dir.privateConferenceNumber = QStringLiteral("%1**%2").arg(conference, m_strUser);
        } else {
            dir.conferenceExtension = QString();
            dir.privateConferenceNumber = QString();
        }
    }
    // The hub is told after the lock's block has ended, so its handlers can call the conference
    // getters without blocking on confMutex.
    QKHub& hub = QKHub::instance();
    hub.onQKGotExtensions();
    hub.onConferenceRefresh(false);
    hub.postSessionHasConferenceNumber();
    if (!added.empty()) {
        dir.contacts.addContacts(added, false);
        getContacts2(true);
        notifyPostLocalBridge();
    }
}

// With false it brings just the store's own view up to date. With true it also tells the open
// views and the chat windows, which therefore find the updated data.
void QKSession::getContacts2(bool contactsChanged) {
    ContactsMap& store = contactsMap();
    store.updateContactsView(contactsChanged);
    if (!contactsChanged) {
        return;
    }
    QKHub::instance().notifyView(QKViewEvent::ContactsChanged, *this);
    store.updateChatSettingsWindow();
    store.updateChatComposerWindow();
}

// Returns a copy of the list, so a caller may keep going through it while a new answer rebuilds
// the original. The entries themselves are shared.
std::vector<SysExtensionPtr> QKSession::getSysExtensions() const {
    return m_directory->sysExtensions;
}

std::vector<SysExtensionPtr> QKSession::getExtensions() const {
    return m_directory->extensions;
}

// Finds the first entry with the number. Without a match, or with an empty number, firstIfNone
// decides between the head of the list and null; an empty list gives null in any case.
SysExtensionPtr QKSession::getSysExtensionInfo(const QString& number, bool firstIfNone) const {
    const auto& list = m_directory->sysExtensions;
    if (!number.isEmpty()) {
        for (const SysExtensionPtr& e : list) {
            if (e->number == number) {
                return e;
            }
        }
    }
    return firstIfNone && !list.empty() ? list.front() : nullptr;
}

// Prefers the entry with both the number and the wanted voicemail flag, then the first with the
// number alone, then the head of the list if firstIfNone is set. Asking for 800 as voicemail
// without a twin thus gives the plain 800. An empty number gives null even with firstIfNone,
// unlike in getSysExtensionInfo.
SysExtensionPtr QKSession::getSysExtensionForFwView(const QString& number, bool asVoicemail,
                                                    bool firstIfNone) const {
    const auto& list = m_directory->sysExtensions;
    if (list.empty() || number.isEmpty()) {
        return nullptr;
    }
    SysExtensionPtr sameNumber;
    for (const SysExtensionPtr& e : list) {
        if (e->number != number) {
            continue;
        }
        if (e->bAsVoicemail == asVoicemail) {
            return e;
        }
        if (!sameNumber) {
            sameNumber = e;
        }
    }
    if (sameNumber) {
        return sameNumber;
    }
    return firstIfNone ? list.front() : nullptr;
}

// The copy is made while the lock is held, so the caller owns its string and needs no lock.
QString QKSession::conferenceExtension() const {
    std::lock_guard lock(m_directory->confMutex);
    return m_directory->conferenceExtension;
}

QString QKSession::privateConferenceNumber() const {
    std::lock_guard lock(m_directory->confMutex);
    return m_directory->privateConferenceNumber;
}

// ---- Lookups ----

ContactPtr QKSession::lookupBridgeFormattedNumber(const QString& t) const {
    // Like the lookups that follow, it answers null once the session is closing and does not touch
    // the directory any more.
    return m_bClosing ? nullptr : m_directory->contacts.lookupBridgeFormattedNumber(t);
}

ContactPtr QKSession::lookupLocalExtension(const QString& extension) const {
    return m_bClosing ? nullptr : m_directory->contacts.lookupLocalExtension(extension);
}

ContactPtr QKSession::lookupNumberById(int32_t id, const NSBridge* bridge, bool bDelete) const {
    return m_bClosing ? nullptr : m_directory->contacts.lookupNumberById(id, bridge, bDelete);
}

ContactPtr QKSession::lookupContactForRefresh(const ContactPtr& contact) const {
    return m_bClosing ? nullptr : m_directory->contacts.lookupContactForRefresh(contact);
}

BridgePtr QKSession::lookupBridge(const QString& vex) const {
    return m_bClosing ? nullptr : m_directory->bridges.lookupBridge(vex);
}

BridgePtr QKSession::lookupBridgeForNumber(const QString& number) const {
    return m_bClosing ? nullptr : m_directory->bridges.lookupBridgeForNumber(number);
}

// Asks the bridges, whereas lookupLocalExtension asks the contacts store, so the two can answer
// differently for the same number.
ContactPtr QKSession::lookupExtension(const QString& t) const {
    return m_bClosing ? nullptr : m_directory->bridges.lookupExtension(t);
}

PresenceItemPtr QKSession::lookupPresenceItem(const ContactPtr& contact) const {
    return m_bClosing ? nullptr : m_directory->bridges.lookupPresenceItem(contact);
}

ContactPtr QKSession::lookupEmail(const QString& address) const {
    // Text that is no valid address is turned away before either store is searched. The bridges
    // come first, so an extension's contact wins over a phonebook contact with the same address.
    if (m_bClosing || !tools::stringIsValidEmail(address)) {
        return nullptr;
    }
    if (ContactPtr c = m_directory->bridges.lookupEmail(address)) {
        return c;
    }
    return m_directory->contacts.lookupEmail(address);
}

void QKSession::lookupGetSearchMatches(std::vector<SearchMatch>& list, const QString& t) const {
    if (m_bClosing) {
        return;
    }
    m_directory->contacts.lookupGetSearchMatches(list, t);
    // Sorts the whole list, including matches the caller had put in before. The sort is stable, so
    // matches with equal display names keep the order in which they were found.
    std::stable_sort(list.begin(), list.end(), [](const SearchMatch& a, const SearchMatch& b) {
        return a.m_displayName < b.m_displayName;
    });
}
