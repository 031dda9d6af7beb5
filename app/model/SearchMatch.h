// One row of the search list under the display, produced by the contacts' search matching.
#pragma once

#include <QString>
#include <memory>

class ContactPhonebookItem;

struct SearchMatch {
    QString m_displayName;  // the text shown; the search sorts by it
    QString m_number;       // the number to dial, as listed (with the contact's bridge prefix)
    std::shared_ptr<ContactPhonebookItem> m_pbitem;
    bool m_bIsExtension = false;
    // m_number already carries the bridge prefix: a pick made from this row must not add it again.
    bool m_bPrefixed = false;
};
