// Turning the API's Contact records into contacts of the model. Pure functions, any thread; they only touch
// the record they are given (for a stored record, call them inside ContactsMap::modify).
#pragma once

#include "app/model/ContactPhonebookItem.h"
#include "app/model/ContactsMap.h"
#include "app/schema/SchemaFwd.h"

#include <memory>
#include <vector>

namespace Kelvo::Notifications {
class ResponseLookup;
}

namespace kelvo {

// The fields of a Contact that are present, for ContactPhonebookItem::updateFromQKContact (absent fields
// leave the record's values alone).
QKContactFields contactFields(const Kelvo::Notifications::Contact& c);

// Phonebook answers: which kind of contact an entry makes, from its ContactType.
enum class PhonebookKind { Skip, Extension, Company, Personal };
PhonebookKind phonebookKind(const Kelvo::Notifications::Contact& c);

// A new record for a phonebook entry: names and extension (null when unset or empty) and then the fields of
// applyPhonebookEntry.
ContactPtr newPhonebookContact(const Kelvo::Notifications::Contact& c, const QString& groupText);

// Fills a record from a phonebook entry. Every number field, the company and the e-mail take the entry's
// value (null when unset or empty); kelvoid takes Id when present. A company or personal entry gets its
// contact id
// (-2 / -3) and `groupText`; an extension entry keeps its contact id unless Id is present and differs.
// Names are not touched: a known extension keeps the names the bridge gave it.
void applyPhonebookEntry(ContactPhonebookItem& item, const Kelvo::Notifications::Contact& c,
                         const QString& groupText);

// A phonebook answer made into records, on any thread: one record per entry that is not skipped, in answer
// order, with the store's index entries. Extension entries are listed besides: an existing contact of the
// same local extension takes such an entry's data in place of its record, which only the main thread can
// tell. `entry` points into the answer, which must outlive this.
struct PreparedPhonebook {
    struct ExtensionEntry {
        size_t record;
        QString extension;
        const Kelvo::Notifications::Contact* entry;
    };
    std::unique_ptr<ContactsMap::PreparedPhonebook> book;
    std::vector<ExtensionEntry> extensions;
};
std::shared_ptr<PreparedPhonebook> preparePhonebook(const Kelvo::Notifications::ResponseLookup& result,
                                                    const QString& groupText);

}  // namespace kelvo
