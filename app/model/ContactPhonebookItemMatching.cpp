// Number matching (exact and by guess), search matches and the phone lists of a contact record. The const
// forms leave the record untouched: the contacts store calls them on stored records from any thread.
#include <QSet>

#include "app/model/ContactPhonebookItemImpl.h"
#include "app/model/NSBridge.h"
#include "app/model/SelectablePhone.h"

using namespace contact_detail;

// Compares a number or a search text with one record. Exact and guessed matching both try the
// extension first and then the phones in Phone order, and the first hit wins, so that order
// decides which label is reported. The const matchers return a ContactMatch, while
// isThisContactExact and isThisContactByGuess run them and store the outcome in the record, so
// those two change it. The search and phone-list methods walk the same slots to build rows for
// display.
ContactMatch ContactPhonebookItem::matchExact(const QString& number) const {
    ContactMatch m;
    if (!valid(number))
        return m;
    const QString p = bridgePrefix();
    QString compared = number;
    QString recordedPrefix = tools::emptyString();
    if (valid(p)) {
        // With a valid prefix the extension counts only in its prefixed form: for prefix "8" and
        // extension "101", "8101" matches here and a bare "101" goes on to the phones.
        if (!extension().isNull() && eq(cat2(p, extension()), number)) {
            m.matched = true;
            m.number = number;
            return m;
        }
        // Phones are stored without the prefix, so it is cut off before the comparison and put
        // back in the reported number. A number that is just the prefix stops here, or its empty
        // rest would be compared with empty phone slots.
        if (number.startsWith(p)) {
            compared = number.mid(p.size());
            if (compared.isEmpty())
                return m;
            recordedPrefix = p;
        }
    } else if (eq(extension(), number)) {
        m.matched = true;
        m.number = number;
        return m;
    }
    for (int i = 0; i < PhoneCount; ++i) {
        if (eq(phone(i), compared)) {
            m.matched = true;
            m.source = tr(kPhoneKeys[i]);
            m.number = cat2(recordedPrefix, compared);
            return m;
        }
    }
    return m;
}

// Compares by ending: n is the number looked up, s the stored one. matchNumber is written only
// when the result is true.
bool ContactPhonebookItem::guessTest(const QString& n, const QString& s, QString* matchNumber) const {
    if (!valid(s))
        return false;
    const QString p = bridgePrefix();
    const bool pValid = valid(p);
    // When the stored number is at least as long, it must end with n: stored "+15550101234"
    // matches "0101234". No minimum length applies to n in this branch.
    if (s.size() >= n.size()) {
        if (!s.endsWith(n))
            return false;
        *matchNumber = pValid ? cat2(p, s) : s;
        return true;
    }
    // When the stored number is shorter, both lengths are bounded, so that an extension such as
    // "101" does not claim every long number ending in 101.
    if (n.size() < 11 || s.size() < 8)
        return false;
    auto international = [](QStringView v) {
        return v.startsWith(QLatin1Char('+')) || v.startsWith(QLatin1String("00"));
    };
    bool prefixedInternational = false;
    // The international mark may also follow the bridge prefix, as in "9+15550101234" for prefix
    // "9". Without a mark in either place a longer number is not accepted.
    if (pValid && n.startsWith(p) && international(QStringView(n).mid(p.size()))) {
        prefixedInternational = true;
    } else if (!international(n)) {
        return false;
    }
    if (!n.endsWith(s))
        return false;
    // If n already carries the prefix, the result is the prefix plus the stored number; otherwise
    // n itself is kept and prefixed. With prefix "9" and stored "50101234", "9+15550101234" gives
    // "950101234", while "+15550101234" gives "9+15550101234".
    if (prefixedInternational) {
        *matchNumber = cat2(p, s);
    } else {
        *matchNumber = pValid ? cat2(p, n) : n;
    }
    return true;
}

// The extension goes through the same ending test as the phones; a hit on it leaves the source
// label unset.
ContactMatch ContactPhonebookItem::matchByGuess(const QString& number) const {
    ContactMatch m;
    if (!valid(number))
        return m;
    QString rec;
    if (guessTest(number, extension(), &rec)) {
        m.matched = true;
        m.number = rec;
        return m;
    }
    for (int i = 0; i < PhoneCount; ++i) {
        if (guessTest(number, phone(i), &rec)) {
            m.matched = true;
            m.source = tr(kPhoneKeys[i]);
            m.number = rec;
            return m;
        }
    }
    return m;
}

bool ContactPhonebookItem::isThisContactExact(const QString& number) {
    const ContactMatch m = matchExact(number);
    // Both fields are written on a miss too, so the result of an earlier lookup does not linger in
    // the record.
    setStrMatchSource(m.source);
    setStrMatchNumber(m.number);
    return m.matched;
}

bool ContactPhonebookItem::isThisContactByGuess(const QString& number) {
    const ContactMatch m = matchByGuess(number);
    setStrMatchSource(m.source);
    setStrMatchNumber(m.number);
    return m.matched;
}

// Unlike the two methods above, it changes the record only on a hit and leaves the match source as
// it was.
bool ContactPhonebookItem::checkGuess(const QString& number, const QString& personPhone) {
    QString rec;
    if (!guessTest(number, personPhone, &rec))
        return false;
    setStrMatchNumber(rec);
    return true;
}

// A yes or no answer that ignores case. Numbers are searched as stored, without the bridge prefix,
// and of the two addresses only the default one is looked at.
bool ContactPhonebookItem::isThisContactForSearch(const QString& text) const {
    if (!valid(text))
        return false;
    auto has = [&](const QString& field) {
        return !field.isNull() && field.contains(text, Qt::CaseInsensitive);
    };
    if (has(getDisplayName()) || has(firstname) || has(lastname) || has(company()) || has(extension())) {
        return true;
    }
    for (int i = 0; i < PhoneCount; ++i) {
        const QString& p = phone(i);
        if (has(p))
            return true;
    }
    return has(def_email());
}

void ContactPhonebookItem::lookupGetSearchMatches(std::vector<SearchMatch>& result,
                                                  const QString& text) const {
    if (bExtensionDeleted)
        return;
    // An empty text matches nothing, neither the name nor a number.
    if (text.isEmpty()) {
        return;
    }
    // Holds the full numbers already listed, so a phone equal to the extension gives one row, the
    // extension's.
    QSet<QString> seen;
    QString name = getDisplayName();
    const bool nameValid = valid(name);
    if (!nameValid)
        name = tools::emptyString();
    // A hit on the name or an address lists all of the contact's numbers; otherwise only those
    // containing the text. For "Ann Lee", "ann" lists everything and "555" just the numbers with
    // 555 in them. Addresses count only if the name is valid.
    const bool whole =
        (!text.isNull() && name.contains(text, Qt::CaseInsensitive)) ||
        (nameValid && ((valid(def_email()) && def_email().contains(text, Qt::CaseInsensitive)) ||
                       (valid(opt_email()) && opt_email().contains(text, Qt::CaseInsensitive))));
    // Accepting a number also records it as seen, so a second call with the same number returns
    // false.
    auto checkOK = [&](const QString& number) -> bool {
        if (!valid(number))
            return false;
        if (!whole && (text.isNull() || !number.contains(text)))
            return false;
        if (seen.contains(number))
            return false;
        seen.insert(number);
        return true;
    };
    auto self = std::const_pointer_cast<ContactPhonebookItem>(shared_from_this_or_null());
    const bool prefixed = !bridgePrefix().isNull();
    const QString full = getFullExtension();
    if (checkOK(full)) {
        result.push_back(SearchMatch{sp2(name, full), full, self, true, prefixed});
    }
    for (int i = 0; i < PhoneCount; ++i) {
        const QString number = getPrefixedAnyNumber(phone(i));
        if (!checkOK(number))
            continue;
        const QString shown = i == Mobile ? sp2(name, number)
                                          : QStringLiteral("%1 %2 (%3)").arg(name, number, tr(kPhoneKeys[i]));
        result.push_back(SearchMatch{shown, number, self, false, prefixed});
    }
}

bool ContactPhonebookItem::isThisContactById(int32_t id, const NSBridge* bridge) const {
    const BridgePtr br = this->bridge();
    if (id <= 0)
        return false;
    // A missing bridge is given a null vex, so it compares like a bridge whose vex is null.
    const QString mine = br ? br->m_vex : QString();
    const QString theirs = bridge ? bridge->m_vex : QString();
    return eq(mine, theirs) && contactid == id;
}

bool ContactPhonebookItem::iSameExtensionContact(const ContactPhonebookItem& other) const {
    const BridgePtr br = bridge();
    // The other record's kelvoid needs no test of its own, since the equality check that follows
    // rules out a negative one.
    if (contactid < 0 || other.contactid < 0 || kelvoid < 0)
        return false;
    if (contactid != other.contactid || kelvoid != other.kelvoid)
        return false;
    const QString a = br ? br->m_vex : QString();
    const BridgePtr otherBr = other.bridge();
    const QString b = otherBr ? otherBr->m_vex : QString();
    return eq(a, b) && eq(extension(), other.extension());
}

// Only the extension is compared with me; a phone equal to me is still counted.
int32_t ContactPhonebookItem::getPhonesCount(const QString& me) const {
    int32_t n = (valid(extension()) && !eq(extension(), me)) ? 1 : 0;
    for (int i = 0; i < PhoneCount; ++i) {
        const QString& p = phone(i);
        if (valid(p))
            ++n;
    }
    return n;
}

void ContactPhonebookItem::fillPhones(std::vector<SelectablePhone>& result, const QString& me) const {
    result.clear();
    // This two-argument validity test is not the call getPhonesCount makes, so do not use that
    // count as the size of this list.
    if (tools::stringIsValid(extension(), true) && !eq(extension(), me)) {
        SelectablePhone s;
        s.m_number = s.m_display = getFullExtension();
        s.m_name = tr(".extension");
        result.push_back(s);
    }
    for (int i = 0; i < PhoneCount; ++i) {
        if (!tools::stringIsValid(phone(i), true))
            continue;
        SelectablePhone s;
        s.m_number = s.m_display = phone(i);
        s.m_name = tr(kPhoneKeys[i]);
        result.push_back(s);
    }
    // Preselects the first entry, which is the extension if it was added. The check is needed
    // because front() on an empty vector is undefined.
    if (!result.empty())
        result.front().m_bSelected = true;
}
