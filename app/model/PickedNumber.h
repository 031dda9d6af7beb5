// A number the user picked, with the contact it belongs to, on its way to being dialled.
#pragma once

#include "app/model/ModelServices.h"

#include <QString>
#include <memory>

struct SearchMatch;

class PickedNumber {
public:
    QString number;
    ContactPtr pbitem;
    bool bActivateUI = true;
    // number already carries the contact's bridge prefix (a search-list row); it is dialled unchanged.
    bool bNumberPrefixed = false;

    static std::shared_ptr<PickedNumber> create(const QString& number, const ContactPtr& pbitem = nullptr);
    static std::shared_ptr<PickedNumber> fromSearchMatch(const SearchMatch& match);

    QString getBridgedNumber() const;
};
