#include "app/model/ContactsMap.h"

#include "app/core/Tools.h"
#include "app/model/ContactsMapIndex.h"
#include "app/model/DeviceAddressBook.h"
#include "app/model/NSBridge.h"

#include <algorithm>

ContactsMap::PreparedPhonebook::PreparedPhonebook(std::vector<ContactPtr> records)
    : m_records(std::move(records)), m_index(std::make_unique<Index>()) {
    // Room for the store's other records, which go in front of these.
    m_records.reserve(m_records.size() + m_records.size() / 8 + 1024);
    m_index->reserveFor(m_records);
    for (size_t i = 0; i < m_records.size(); ++i) {
        if (m_records[i]) {
            // Marked here rather than under the store's lock: a hundred thousand scattered records.
            m_records[i]->markStored(true);
            m_index->add(*m_records[i], static_cast<uint32_t>(i));
        }
    }
}

ContactsMap::PreparedPhonebook::~PreparedPhonebook() {
    forget(m_records);
}

void ContactsMap::PreparedPhonebook::drop(size_t i) {
    if (m_records[i]) {
        m_records[i]->markStored(false);
        m_records[i].reset();
    }
}

ContactsMap::Removed::Removed() = default;

ContactsMap::Removed::~Removed() {
    forget();
}

void ContactsMap::Removed::forget() {
    ContactsMap::forget(m_records);
    m_index.reset();
    m_list.reset();
}

ContactsMap::ContactsMap() = default;

ContactsMap::~ContactsMap() {
    removeAllContacts();
}

template <typename Fn>
void ContactsMap::forEachLocked(Fn&& fn) const {
    for (const ContactPtr& c : m_slots) {
        if (c && !fn(c))
            return;
    }
}

void ContactsMap::setIndexEnabled(bool enabled) {
    std::lock_guard lock(m_mutex);
    m_indexEnabled = enabled;
}

void ContactsMap::ensureIndexLocked() {
    const uint64_t gen = ContactPhonebookItem::numbersGeneration();
    if (m_index && m_index->generation == gen)
        return;
    auto index = std::make_unique<Index>();
    index->generation = gen;
    index->reserveFor(m_slots);
    for (size_t i = 0; i < m_slots.size(); ++i) {
        if (m_slots[i])
            index->add(*m_slots[i], static_cast<uint32_t>(i));
    }
    m_index = std::move(index);
}

void ContactsMap::compactLocked() {
    const size_t dead = m_slots.size() - m_live;
    if (dead < 1024 || dead < m_live)
        return;
    m_slots.erase(std::remove(m_slots.begin(), m_slots.end(), nullptr), m_slots.end());
    m_index.reset();
}

void ContactsMap::appendLocked(const ContactPtr& c) {
    m_noMatch.clear();
    c->markStored(true);
    m_slots.push_back(c);
    ++m_live;
    membershipChangedLocked();
    if (m_index && m_index->generation == ContactPhonebookItem::numbersGeneration()) {
        m_index->add(*c, static_cast<uint32_t>(m_slots.size() - 1));
    }
}

void ContactsMap::dropSlotLocked(ContactPtr& slot) {
    slot->markStored(false);
    slot.reset();
    --m_live;
    membershipChangedLocked();
}

void ContactsMap::removeIfLocked(const std::function<bool(const ContactPhonebookItem&)>& pred) {
    for (ContactPtr& c : m_slots) {
        if (c && pred(*c))
            dropSlotLocked(c);
    }
    m_noMatch.clear();
    compactLocked();
}

bool ContactsMap::guessNumber(const QString& number, QString* guess) {
    if (number.size() > 7) {
        *guess = number;
        return true;
    }
    int zeros = 0;
    while (zeros < number.size() && number[zeros] == QLatin1Char('0'))
        ++zeros;
    if (zeros == 0 && number.startsWith(QLatin1Char('*'))) {
        if (number.size() <= 2)
            return false;
        *guess = number.mid(2);
        return guess->size() >= 3;
    }
    if (zeros == 0) {
        *guess = number;
        return number.size() >= 6;
    }
    if (zeros == number.size())
        return false;
    *guess = number.mid(zeros);
    return guess->size() >= 6;
}

namespace {

struct Candidate {
    ContactPtr contact;
    ContactMatch match;
};

using Candidates = QVarLengthArray<Candidate, 8>;
using Hits = QVarLengthArray<uint32_t, 32>;

void sortUnique(Hits& hits) {
    std::sort(hits.begin(), hits.end());
    hits.erase(std::unique(hits.begin(), hits.end()), hits.end());
}

ContactPtr choose(Candidates& candidates, ContactMatch* match) {
    if (candidates.empty())
        return nullptr;
    auto best = candidates.begin();
    for (auto it = candidates.begin(); it != candidates.end(); ++it) {
        if (kindRank(it->contact->contactid) < kindRank(best->contact->contactid))
            best = it;
    }
    if (match)
        *match = best->match;
    return best->contact;
}

// One record of the exact pass: true when its extension matched, which settles the lookup at once (`match`
// gets the details); a phone match only joins the candidates.
bool offerExact(const ContactPtr& c, const QString& number, Candidates& candidates, ContactMatch* match) {
    ContactMatch m = c->matchExact(number);
    if (!m.matched)
        return false;
    if (m.source.isNull()) {
        if (match)
            *match = m;
        return true;
    }
    candidates.push_back({c, m});
    return false;
}

void offerGuess(const ContactPtr& c, const QString& guess, Candidates& candidates) {
    ContactMatch m = c->matchByGuess(guess);
    if (m.matched)
        candidates.push_back({c, m});
}

}  // namespace

// Numbers that matched nothing are remembered until the store's content or any stored number changes, so
// lists that show the same unknown callers on every refresh do not run the matcher again.
ContactPtr ContactsMap::matchLocked(const QString& number, ContactMatch* match) {
    const uint64_t gen = ContactPhonebookItem::numbersGeneration();
    if (m_noMatchGeneration != gen) {
        m_noMatch.clear();
        m_noMatchGeneration = gen;
    }
    if (m_noMatch.contains(number)) {
        return nullptr;
    }
    ContactPtr found = m_indexEnabled ? matchIndexedLocked(number, match) : matchScanLocked(number, match);
    if (!found) {
        if (m_noMatch.size() >= kNoMatchLimit) {
            m_noMatch.clear();
        }
        m_noMatch.insert(number);
    }
    return found;
}

ContactPtr ContactsMap::matchScanLocked(const QString& number, ContactMatch* match) {
    if (m_live == 0)
        return nullptr;
    Candidates candidates;
    for (const ContactPtr& c : m_slots) {
        if (c && offerExact(c, number, candidates, match))
            return c;
    }
    if (candidates.empty()) {
        QString guess;
        if (!guessNumber(number, &guess))
            return nullptr;
        for (const ContactPtr& c : m_slots) {
            if (c)
                offerGuess(c, guess, candidates);
        }
    }
    return choose(candidates, match);
}

ContactPtr ContactsMap::matchIndexedLocked(const QString& number, ContactMatch* match) {
    if (m_live == 0)
        return nullptr;
    ensureIndexLocked();
    Hits hits;
    auto collect = [&hits](uint32_t s) { hits.push_back(s); };

    Candidates candidates;
    m_index->exact.find(keyOf(number), collect);
    sortUnique(hits);
    for (uint32_t s : hits) {
        const ContactPtr& c = m_slots[s];
        if (c && offerExact(c, number, candidates, match))
            return c;
    }
    if (!candidates.empty())
        return choose(candidates, match);

    QString guess;
    if (!guessNumber(number, &guess))
        return nullptr;
    hits.clear();
    const qsizetype n = guess.size();
    if (n >= 6) {
        m_index->tails.find(keyOf(QStringView(guess).right(6)), collect);
    } else {
        if (!m_index->shortTailsBuilt) {
            m_index->shortTailsBuilt = true;
            for (size_t i = 0; i < m_slots.size(); ++i) {
                if (m_slots[i])
                    m_index->addShort(*m_slots[i], static_cast<uint32_t>(i));
            }
        }
        m_index->shortTails[n - 3].find(keyOf(guess), collect);
    }
    sortUnique(hits);
    for (uint32_t s : hits) {
        if (const ContactPtr& c = m_slots[s])
            offerGuess(c, guess, candidates);
    }
    return choose(candidates, match);
}

ContactPtr ContactsMap::lookupNumber2(const QString& number, ContactMatch* match) {
    std::lock_guard lock(m_mutex);
    return matchLocked(number, match);
}

ContactPtr ContactsMap::lookupNumber(const QString& number, bool bNoCache) {
    QString lookup = number;
    QString dialled;
    if (number.size() >= 4 && number.startsWith(QLatin1Char('*')) &&
        !number.startsWith(QLatin1String("*7"))) {
        lookup = number.mid(2);
        dialled = number;
    }
    const QString key = dialled.isNull() ? lookup : dialled;
    ContactPtr answer;
    {
        std::lock_guard lock(m_mutex);
        if (!bNoCache) {
            auto it = m_resolved.constFind(lookup);
            if (it != m_resolved.cend())
                return it.value();
        }
        ContactMatch m;
        if (ContactPtr found = matchLocked(lookup, &m)) {
            // The copy is taken under the lock: the store's record may be changed by the main thread.
            answer = found->copy();
            answer->setStrMatchSource(m.source);
            answer->setStrMatchNumber(dialled.isNull() ? m.number : dialled);
        }
    }
    if (!answer) {
        ModelServices& svc = ModelServices::instance();
        if (svc.isClosing())
            return nullptr;
        BridgePtr bridge = svc.lookupBridgeForNumber(lookup);
        if (!bridge)
            return nullptr;
        answer = ContactPhonebookItem::create();
        answer->setBridge(bridge);
        answer->bExtensionDeleted = true;
        answer->setExtension(lookup.mid(bridge->m_prefix().size()));
    }
    std::lock_guard lock(m_mutex);
    m_resolved.insert(key, answer);
    return answer;
}

ContactPtr ContactsMap::findExtensionLocked(const QString& ext, const QString* vex) {
    if (m_live == 0 || ext.isNull())
        return nullptr;
    ensureIndexLocked();
    std::vector<uint32_t> hits;
    m_index->extensions.find(keyOf(ext), [&hits](uint32_t s) { hits.push_back(s); });
    std::sort(hits.begin(), hits.end());
    for (uint32_t s : hits) {
        const ContactPtr& c = m_slots[s];
        if (!c || !tools::stringEquals(c->extension(), ext))
            continue;
        const BridgePtr& b = c->bridge();
        if (vex) {
            if (b && !b->m_vex.isNull() && tools::stringEquals(b->m_vex, *vex))
                return c;
        } else if (!b || b->m_bLocal) {
            return c;
        }
    }
    return nullptr;
}

ContactPtr ContactsMap::lookupBridgeFormattedNumber2(const QString& text) {
    std::lock_guard lock(m_mutex);
    const qsizetype at = text.indexOf(QLatin1Char('@'));
    if (at < 0)
        return findExtensionLocked(text, nullptr);
    const QString vex = text.mid(at + 1);
    return findExtensionLocked(text.left(at), &vex);
}

ContactPtr ContactsMap::lookupBridgeFormattedNumber(const QString& text) {
    std::lock_guard lock(m_mutex);
    auto it = m_resolved.constFind(text);
    if (it != m_resolved.cend())
        return it.value();
    ContactPtr own = lookupBridgeFormattedNumber2(text);
    if (own)
        m_resolved.insert(text, own->copy());
    return own;
}

ContactPtr ContactsMap::lookupLocalExtension(const QString& extension) {
    if (!tools::stringIsValid(extension))
        return nullptr;
    std::lock_guard lock(m_mutex);
    return findExtensionLocked(extension, nullptr);
}

ContactPtr ContactsMap::lookupEmail(const QString& email) {
    std::lock_guard lock(m_mutex);
    ContactPtr found;
    forEachLocked([&](const ContactPtr& c) {
        const QString mail = c->getEmail();
        if (!mail.isNull() && tools::stringEqualsCI(mail, email)) {
            found = c;
            return false;
        }
        return true;
    });
    return found;
}

void ContactsMap::lookupGetSearchMatches(std::vector<SearchMatch>& result, const QString& text) {
    std::lock_guard lock(m_mutex);
    forEachLocked([&](const ContactPtr& c) {
        c->lookupGetSearchMatches(result, text);
        return true;
    });
}

ContactPtr ContactsMap::lookupNumberById(int32_t id, const NSBridge* bridge, bool bDelete) {
    std::lock_guard lock(m_mutex);
    if (m_live == 0 || id <= 0)
        return nullptr;
    ensureIndexLocked();
    std::vector<uint32_t> hits;
    m_index->ids.find(keyOfId(id), [&hits](uint32_t s) { hits.push_back(s); });
    std::sort(hits.begin(), hits.end());
    for (uint32_t s : hits) {
        ContactPtr& c = m_slots[s];
        if (!c || !c->isThisContactById(id, bridge))
            continue;
        if (!bDelete)
            return c;
        dropSlotLocked(c);
        m_noMatch.clear();
        compactLocked();
        return nullptr;
    }
    return nullptr;
}

ContactPtr ContactsMap::lookupContactForRefresh(const ContactPtr& contact) {
    if (!contact)
        return nullptr;
    std::lock_guard lock(m_mutex);
    ContactPtr found;
    forEachLocked([&](const ContactPtr& t) {
        if (t == contact) {
            found = t;
            return false;
        }
        return true;
    });
    if (found)
        return found;
    const BridgePtr& cb = contact->bridge();
    forEachLocked([&](const ContactPtr& t) {
        if (t->contactid != contact->contactid || t->kelvoid != contact->kelvoid)
            return true;
        const BridgePtr& tb = t->bridge();
        bool ok = false;
        if (t->contactid >= 0 && tb && tb == cb) {
            ok = true;
        } else if (tb && cb) {
            ok = tools::stringEquals(tb->m_vex, cb->m_vex) &&
                 tools::stringEquals(t->extension(), contact->extension());
        } else {
            const BridgePtr& existing = tb ? tb : cb;
            ok = (!existing || existing->m_vex.isNull()) &&
                 tools::stringEquals(t->extension(), contact->extension());
        }
        if (ok)
            found = t;
        return !ok;
    });
    return found;
}

void ContactsMap::addContacts(std::vector<ContactPtr>& list, bool bClear) {
    if (bClear)
        removePhonebookContacts();
    if (!list.empty()) {
        std::lock_guard lock(m_mutex);
        if (m_indexEnabled && m_index) {
            m_slots.reserve(m_slots.size() + list.size());
        }
        for (const ContactPtr& c : list) {
            if (c)
                appendLocked(c);
        }
    }
    list.clear();
}

namespace {

bool isPhonebookId(int32_t id) {
    return id == kContactCompany || id == kContactPersonal;
}

}  // namespace

void ContactsMap::dropResolvedPhonebookLocked() {
    for (auto it = m_resolved.begin(); it != m_resolved.end();) {
        if (it.value() && isPhonebookId(it.value()->contactid)) {
            it = m_resolved.erase(it);
        } else {
            ++it;
        }
    }
}

void ContactsMap::takeAllLocked(Removed& removed) {
    if (removed.m_records.empty()) {
        removed.m_records.swap(m_slots);
    } else {
        removed.m_records.insert(removed.m_records.end(), std::make_move_iterator(m_slots.begin()),
                                 std::make_move_iterator(m_slots.end()));
    }
    m_slots.clear();
    removed.m_index = std::move(m_index);
    removed.m_list = std::move(m_sharedList);
}

void ContactsMap::replacePhonebook(PreparedPhonebook& prepared, Removed& removed) {
    std::lock_guard lock(m_mutex);
    // Nothing of the phonebook's size is allocated, copied or freed here: the prepared records' vector and
    // index become the store's, the kept records (few) go in front, and the old list, index and shared
    // list go whole to `removed`.
    std::vector<ContactPtr> kept;
    for (ContactPtr& c : m_slots) {
        if (c && !isPhonebookId(c->contactid))
            kept.push_back(std::move(c));
    }
    takeAllLocked(removed);
    std::vector<ContactPtr> order = std::move(prepared.m_records);
    std::unique_ptr<Index> index = std::move(prepared.m_index);
    const auto offset = static_cast<uint32_t>(kept.size());
    index->shiftSlots(offset);
    index->generation = ContactPhonebookItem::numbersGeneration();
    // Phonebook records have no bridge, so their keys depend on no prefix; the kept records' entries are
    // computed now, as they may have changed meanwhile.
    for (uint32_t i = 0; i < offset; ++i)
        index->add(*kept[i], i);
    m_live = kept.size();
    for (const ContactPtr& c : order)
        m_live += c ? 1 : 0;
    order.insert(order.begin(), std::make_move_iterator(kept.begin()), std::make_move_iterator(kept.end()));
    m_slots = std::move(order);
    m_index = std::move(index);
    membershipChangedLocked();
    m_noMatch.clear();
    dropResolvedPhonebookLocked();
    compactLocked();
}

void ContactsMap::forget(std::vector<ContactPtr>& records) {
    for (ContactPtr& c : records) {
        if (c)
            c->markStored(false);
    }
    std::vector<ContactPtr>().swap(records);
}

void ContactsMap::clearExtensions() {
    std::lock_guard lock(m_mutex);
    removeIfLocked([](const ContactPhonebookItem& c) { return c.contactid == kContactSysExtension; });
}

void ContactsMap::removeBridgedExtensions(const NSBridge* bridge) {
    std::lock_guard lock(m_mutex);
    removeIfLocked([bridge](const ContactPhonebookItem& c) { return c.bridge().get() == bridge; });
}

void ContactsMap::removePhonebookContacts() {
    std::lock_guard lock(m_mutex);
    removeIfLocked([](const ContactPhonebookItem& c) { return isPhonebookId(c.contactid); });
    dropResolvedPhonebookLocked();
}

void ContactsMap::removeAllContacts() {
    Removed removed;
    removeAllContacts(removed);
}

void ContactsMap::removeAllContacts(Removed& removed) {
    std::lock_guard lock(m_mutex);
    takeAllLocked(removed);
    m_live = 0;
    membershipChangedLocked();
    m_resolved.clear();
    m_noMatch.clear();
}

void ContactsMap::preResolve(const QString& number, const ContactPtr& item) {
    if (number.isEmpty())
        return;
    std::lock_guard lock(m_mutex);
    m_resolved.insert(number, item);
}

void ContactsMap::importDeviceContacts(const DeviceAddressBook& book) {
    std::vector<ContactPtr> list;
    book.copyContactsTo(list);
    addContacts(list, false);
}

void ContactsMap::updateContactsView(bool refreshCache) {
    {
        std::lock_guard lock(m_mutex);
        if (refreshCache) {
            for (auto it = m_resolved.begin(); it != m_resolved.end();) {
                ContactMatch m;
                if (ContactPtr found = matchLocked(it.key(), &m)) {
                    ContactPtr fresh = found->copy();
                    fresh->setStrMatchSource(m.source);
                    fresh->setStrMatchNumber(m.number);
                    it.value() = fresh;
                    ++it;
                } else {
                    it = m_resolved.erase(it);
                }
            }
        }
    }
    ModelServices::instance().contactsTabGotFullContacts(*sharedContacts());
}

void ContactsMap::updateNewV15ConferenceWindow() {
    // The view reads the shared list outside the store's lock.
    const ContactList list = sharedContacts();
    ModelServices::instance().conferenceWindowGotFullContacts(*list);
}

void ContactsMap::updateChatSettingsWindow() {
    // The view reads the shared list outside the store's lock.
    const ContactList list = sharedContacts();
    ModelServices::instance().chatSettingsGotFullContacts(*list);
}

void ContactsMap::updateChatComposerWindow() {
    // The view reads the shared list outside the store's lock.
    const ContactList list = sharedContacts();
    ModelServices::instance().chatComposerGotFullContacts(*list);
}

ContactsMap::ContactList ContactsMap::sharedContacts() const {
    std::lock_guard lock(m_mutex);
    if (!m_sharedList)
        m_sharedList = std::make_shared<const std::vector<ContactPtr>>(contacts());
    return m_sharedList;
}

std::vector<ContactPtr> ContactsMap::contacts() const {
    std::lock_guard lock(m_mutex);
    std::vector<ContactPtr> out;
    out.reserve(m_live);
    forEachLocked([&out](const ContactPtr& c) {
        out.push_back(c);
        return true;
    });
    return out;
}

size_t ContactsMap::count() const {
    std::lock_guard lock(m_mutex);
    return m_live;
}

size_t ContactsMap::cacheSize() const {
    std::lock_guard lock(m_mutex);
    return m_resolved.size();
}

void ContactsMap::modify(const ContactPtr& contact, const std::function<void(ContactPhonebookItem&)>& fn) {
    if (!contact)
        return;
    std::lock_guard lock(m_mutex);
    fn(*contact);
}
