// One entry of a contact's phone submenu: the views build the menu item from it.
#pragma once

#include "app/model/ModelServices.h"

#include <QString>

struct PickMenuItem {
    QString title;   // "number (label)"
    QString number;  // as stored in the contact
    ContactPtr pbitem;
};
