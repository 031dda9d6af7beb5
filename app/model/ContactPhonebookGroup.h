// A named group of contacts in the contacts tab.
#pragma once

#include "app/model/ModelServices.h"

#include <QString>
#include <vector>

class ContactPhonebookGroup {
public:
    QString name;
    std::vector<ContactPtr> items;
};
