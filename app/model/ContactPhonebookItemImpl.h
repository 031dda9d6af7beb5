// ContactPhonebookItem's private helpers, shared by its sources (one per job): ContactPhonebookItem.cpp
// (fields, the numbers' generation, filling), ContactPhonebookItemPresentation.cpp (images, chat status, type
// name), ContactPhonebookItemActions.cpp (capabilities, the phone submenu, actions),
// ContactPhonebookItemNames.cpp (names and number forms) and ContactPhonebookItemMatching.cpp (number
// matching, search, phone lists). Not for use outside them.
#pragma once

#include "app/core/Tools.h"
#include "app/model/ContactPhonebookItem.h"
#include "app/model/ModelServices.h"

namespace contact_detail {

inline ModelServices& svc() {
    return ModelServices::instance();
}
inline QString tr(const char* key) {
    return svc().translate(QString::fromLatin1(key));
}
inline bool valid(const QString& s) {
    return tools::stringIsValid(s);
}
inline bool eq(const QString& a, const QString& b) {
    return tools::stringEquals(a, b);
}
inline QString cat2(const QString& a, const QString& b) {
    return a + b;
}
inline QString at2(const QString& a, const QString& b) {
    return a + QLatin1Char('@') + b;
}
inline QString sp2(const QString& a, const QString& b) {
    return a + QLatin1Char(' ') + b;
}

// The phones' label keys, in the order of ContactPhonebookItem::Phone.
inline const char* const kPhoneKeys[] = {".nc.mobile",   ".nc.mobile2",   ".nc.home",  ".nc.home2",
                                         ".nc.business", ".nc.business2", ".nc.other", ".nc.pager"};

}  // namespace contact_detail
