// Holder of the computer's address-book contacts. This system reads no address book: the import empties it.
#pragma once

#include "app/model/ModelServices.h"

#include <vector>

class DeviceAddressBook {
public:
    void importContacts() { m_contacts.clear(); }
    void copyContactsTo(std::vector<ContactPtr>& list) const {
        list.insert(list.end(), m_contacts.begin(), m_contacts.end());
    }

    std::vector<ContactPtr> m_contacts;
};
