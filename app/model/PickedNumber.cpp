/*
 * Pairs a number with its contact and works out the form to dial, adding the bridge prefix unless
 * the number already carries it.
 */
#include "app/model/PickedNumber.h"

#include "app/model/ContactPhonebookItem.h"
#include "app/model/NSBridge.h"
#include "app/model/SearchMatch.h"

std::shared_ptr<PickedNumber> PickedNumber::create(const QString& number, const ContactPtr& pbitem) {
    auto p = std::make_shared<PickedNumber>();
    p->number = number;
    p->pbitem = pbitem;
    return p;
}

std::shared_ptr<PickedNumber> PickedNumber::fromSearchMatch(const SearchMatch& match) {
    auto p = create(match.m_number, match.m_pbitem);
    p->bNumberPrefixed = match.m_bPrefixed;
    return p;
}

QString PickedNumber::getBridgedNumber() const {
    if (number.isNull()) {
        return {};
    }
    // Prefix "77" and number "204" give "77204". Without a contact, bridge or prefix the number is
    // returned unchanged.
    if (!bNumberPrefixed && pbitem && pbitem->bridge() && !pbitem->bridge()->m_prefix().isNull()) {
        return pbitem->bridge()->m_prefix() + number;
    }
    return number;
}
