// The API session's store of contacts from every source, with number resolution and a cache of resolved
// numbers. Used from the main thread and from background threads: every operation holds the store's
// recursive lock.
//
// Lookups return either a copy (a new record) or the store's own record, as each operation says. The store's
// own records are shared: change them on the main thread inside modify() so that background readers never see
// a half-written field. Matching never writes to the store's records; the match details (strMatchSource,
// strMatchNumber) are set on the copies handed out, or returned through the optional ContactMatch.
//
// Numbers are found through an index of hashed keys (full numbers, bridge-prefixed forms and number tails);
// every candidate is confirmed by the record's own matcher, so answers are exactly those of a scan in store
// order. The index follows changes of stored records' numbers and of bridge prefixes automatically.
#pragma once

#include "app/model/ContactPhonebookItem.h"
#include "app/model/ModelServices.h"
#include "app/model/SearchMatch.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class DeviceAddressBook;

class ContactsMap {
    class Index;

public:
    // A phonebook turned into records away from the main thread, with the index entries of its numbers
    // computed there too, so that replacePhonebook is one short step under the lock. Build it on any thread
    // from records nobody else holds yet.
    class PreparedPhonebook {
    public:
        explicit PreparedPhonebook(std::vector<ContactPtr> records);
        ~PreparedPhonebook();
        PreparedPhonebook(const PreparedPhonebook&) = delete;
        PreparedPhonebook& operator=(const PreparedPhonebook&) = delete;

        size_t size() const { return m_records.size(); }
        const ContactPtr& record(size_t i) const { return m_records[i]; }
        // Leaves the record out (its place stays empty), e.g. when an existing contact takes its data.
        void drop(size_t i);

    private:
        friend class ContactsMap;
        std::vector<ContactPtr> m_records;
        std::unique_ptr<Index> m_index;  // slot i is m_records[i]
    };

    // What replacePhonebook and removeAllContacts let go of: the records that gave way (still marked as
    // stored), the index and the shared list that covered them. Freeing a hundred thousand records is no
    // work for the main thread: hand this to a worker, where forget() or the destructor unmarks and frees
    // them. Any thread, one at a time.
    class Removed {
    public:
        Removed();
        ~Removed();
        Removed(const Removed&) = delete;
        Removed& operator=(const Removed&) = delete;

        const std::vector<ContactPtr>& records() const { return m_records; }
        void forget();

    private:
        friend class ContactsMap;
        std::vector<ContactPtr> m_records;
        std::unique_ptr<Index> m_index;
        std::shared_ptr<const std::vector<ContactPtr>> m_list;
    };

    ContactsMap();
    ~ContactsMap();
    ContactsMap(const ContactsMap&) = delete;
    ContactsMap& operator=(const ContactsMap&) = delete;

    ContactPtr lookupNumber(const QString& number, bool bNoCache);
    ContactPtr lookupNumber2(const QString& number, ContactMatch* match = nullptr);
    ContactPtr lookupBridgeFormattedNumber(const QString& text);
    ContactPtr lookupBridgeFormattedNumber2(const QString& text);
    ContactPtr lookupLocalExtension(const QString& extension);
    ContactPtr lookupEmail(const QString& email);
    void lookupGetSearchMatches(std::vector<SearchMatch>& result, const QString& text);
    ContactPtr lookupNumberById(int32_t id, const NSBridge* bridge, bool bDelete);
    ContactPtr lookupContactForRefresh(const ContactPtr& contact);
    // Appends the contacts (after removing the phonebook ones when clear is set) and empties the list.
    void addContacts(std::vector<ContactPtr>& list, bool bClear);
    // addContacts(records, true) for a prepared phonebook: the company and personal contacts (and their cache
    // entries) give way to its records, appended in order. What gave way goes to `removed`, for the caller
    // to free off the main thread. `prepared` is used up.
    void replacePhonebook(PreparedPhonebook& prepared, Removed& removed);
    void clearExtensions();
    void removeBridgedExtensions(const NSBridge* bridge);
    void removePhonebookContacts();
    void removeAllContacts();
    // The same, leaving the freeing to whoever frees `removed`.
    void removeAllContacts(Removed& removed);
    void preResolve(const QString& number, const ContactPtr& item);
    void importDeviceContacts(const DeviceAddressBook& book);
    void updateContactsView(bool refreshCache);
    void updateNewV15ConferenceWindow();
    void updateChatSettingsWindow();
    void updateChatComposerWindow();

    // The store's list in store order (the records themselves), taken under the lock.
    std::vector<ContactPtr> contacts() const;
    // The same list, built once per change of the store's membership and shared by every caller until the
    // next one (the views that each got a copy before); any thread.
    using ContactList = std::shared_ptr<const std::vector<ContactPtr>>;
    ContactList sharedContacts() const;
    size_t count() const;
    size_t cacheSize() const;
    // Runs fn on a stored record under the lock.
    void modify(const ContactPtr& contact, const std::function<void(ContactPhonebookItem&)>& fn);
    std::recursive_mutex& mutex() const { return m_mutex; }

    // Tests compare the indexed matcher with a plain scan of the store.
    void setIndexEnabled(bool enabled);

private:
    ContactPtr matchLocked(const QString& number, ContactMatch* match);
    ContactPtr matchScanLocked(const QString& number, ContactMatch* match);
    ContactPtr matchIndexedLocked(const QString& number, ContactMatch* match);
    ContactPtr findExtensionLocked(const QString& ext, const QString* vex);
    static bool guessNumber(const QString& number, QString* guess);
    void appendLocked(const ContactPtr& c);
    // A stored record leaves its slot, which stays empty until compaction.
    void dropSlotLocked(ContactPtr& slot);
    void removeIfLocked(const std::function<bool(const ContactPhonebookItem&)>& pred);
    static void forget(std::vector<ContactPtr>& records);
    void takeAllLocked(Removed& removed);
    // The resolved-number cache lets go of phonebook records (the phonebook was replaced or removed).
    void dropResolvedPhonebookLocked();
    void ensureIndexLocked();
    void compactLocked();
    // A record came or went: the shared list is built anew when next asked for.
    void membershipChangedLocked() { m_sharedList.reset(); }
    template <typename Fn>
    void forEachLocked(Fn&& fn) const;

    mutable std::recursive_mutex m_mutex;
    std::vector<ContactPtr> m_slots;  // store order; removed records leave a null slot until compaction
    size_t m_live = 0;
    QHash<QString, ContactPtr> m_resolved;
    QSet<QString> m_noMatch;  // numbers the matcher found nothing for, since the last change
    uint64_t m_noMatchGeneration = 0;
    std::unique_ptr<Index> m_index;
    bool m_indexEnabled = true;
    mutable ContactList m_sharedList;
};
