// Names and number forms of a contact record.
#include <algorithm>
#include <limits>

#include "app/model/ContactPhonebookItemImpl.h"
#include "app/model/NSBridge.h"

using namespace contact_detail;

namespace {

// "First Last" (or "Last First"), one name when both are the same or only one is set; null when neither is.
QString personName(const QString& first, const QString& last, bool lastFirst) {
    if (!first.isNull() && !last.isNull()) {
        if (eq(first, last))
            return first;
        return lastFirst ? sp2(last, first) : sp2(first, last);
    }
    return first.isNull() ? last : first;
}

}  // namespace

// Falls back from the person's name to the company, then the extension, then the first valid
// phone. The wrappers below fix the flags and, except for getDisplayName2, trim the result.
QString ContactPhonebookItem::getDisplayName3(bool bridged, bool forDisplay, bool forPresence,
                                              bool forContacts) const {
    const BridgePtr br = bridge();
    if (!firstname.isNull() && !lastname.isNull()) {
        // Equal names collapse to one, except for the contacts form, which keeps both: "Acme
        // Acme".
        if (!forContacts && eq(firstname, lastname))
            return firstname;
        if (forPresence && svc().presenceSortBy() == 2)
            return sp2(lastname, firstname);
        return sp2(firstname, lastname);
    }
    if (!firstname.isNull())
        return firstname;
    if (!lastname.isNull())
        return lastname;
    if (!company().isNull())
        return company();
    // The display form stops at real names and returns null rather than a number.
    if (forDisplay)
        return {};
    if (extension().isNull())
        return getMobile();
    if (!bridged || !br || br->m_bLocal)
        return extension();
    // Tells apart equal extensions on different bridges, using the first valid one of name, vex
    // and prefix, for example "101@Berlin".
    if (valid(br->m_name))
        return at2(extension(), br->m_name);
    if (valid(br->m_vex))
        return at2(extension(), br->m_vex);
    if (valid(br->m_prefix()))
        return at2(extension(), br->m_prefix());
    return extension();
}

QString ContactPhonebookItem::getDisplayName2(bool bridged, bool forDisplay) const {
    return getDisplayName3(bridged, forDisplay, false, false);
}
QString ContactPhonebookItem::getDisplayName() const {
    return tools::stringTrim(getDisplayName3(false, false, false, false));
}
QString ContactPhonebookItem::getDisplayNameBridged() const {
    return tools::stringTrim(getDisplayName3(true, false, false, false));
}
QString ContactPhonebookItem::getDisplayNameForDisplay() const {
    return tools::stringTrim(getDisplayName3(false, true, false, false));
}
QString ContactPhonebookItem::getDisplayNameForContacts() const {
    return tools::stringTrim(getDisplayName3(true, false, false, true));
}
QString ContactPhonebookItem::getDisplayNameForPresence() const {
    return tools::stringTrim(getDisplayName3(false, false, true, false));
}

// Replaces a null name with an empty string, so records without a person's name still yield a
// usable sort key.
QString ContactPhonebookItem::getSortFirstLast() const {
    const QString name = personName(firstname, lastname, false);
    return name.isNull() ? tools::emptyString() : name;
}

QString ContactPhonebookItem::getSortLastFirst() const {
    const QString name = personName(firstname, lastname, true);
    return name.isNull() ? tools::emptyString() : name;
}

QString ContactPhonebookItem::getChatFormattedName() const {
    const BridgePtr br = bridge();
    QString name = personName(firstname, lastname, false);
    if (name.isNull())
        name = company();
    if (br && !br->m_bLocal) {
        // On a non-local bridge the result is "name@bridge", with the extension standing in for a
        // missing name. If the bridge has neither name nor vex, the person's name is dropped and
        // the chat form of the extension is returned instead.
        if (!br->m_name.isNull() || !br->m_vex.isNull()) {
            const QString left = name.isNull() ? extension() : name;
            const QString right = !br->m_name.isNull() ? br->m_name : br->m_vex;
            return at2(left, right);
        }
        return getChatFormattedExtension();
    }
    return name.isNull() ? extension() : name;
}

QString ContactPhonebookItem::getDisplayNumber() const {
    if (!extension().isNull())
        return extension();
    const QString m = getMobile();
    return m.isNull() ? tools::emptyString() : m;
}

QString ContactPhonebookItem::getBridgeDisplayName() const {
    const BridgePtr br = bridge();
    return br ? br->getDisplayName() : tr(".myoffice");
}

QString ContactPhonebookItem::getBridgeDisplayGroups() const {
    const BridgePtr br = bridge();
    if (br)
        return br->getDisplayGroups();
    return contactid == kContactSysExtension ? tr(".sysextensions") : tools::emptyString();
}

// Null stands for no bridge as well as for a null prefix, so callers need no bridge check of their
// own before adding it.
QString ContactPhonebookItem::bridgePrefix() const {
    const BridgePtr br = bridge();
    return br ? br->m_prefix() : QString();
}

QString ContactPhonebookItem::getFullExtension() const {
    return getPrefixedAnyNumber(extension());
}

QString ContactPhonebookItem::getBridgedExtension() const {
    const BridgePtr br = bridge();
    if (extension().isNull())
        return {};
    // Whether the bridge is local is not considered here, unlike in getDisplayName3: a non-null
    // vex is enough to add the suffix.
    if (br && !br->m_vex.isNull())
        return at2(extension(), br->m_vex);
    return extension();
}

// A null number stays null instead of turning into a bare prefix, which callers rely on when they
// test the result with isNull. Prefix "8" and "101" give "8101".
QString ContactPhonebookItem::getPrefixedAnyNumber(const QString& number) const {
    if (number.isNull())
        return {};
    const QString p = bridgePrefix();
    return p.isNull() ? number : cat2(p, number);
}

// A null extension gives null even for a chat-only contact, whose first name is otherwise its chat
// address. On a non-local bridge the prefix is preferred to the vex.
QString ContactPhonebookItem::getChatFormattedExtension() const {
    const BridgePtr br = bridge();
    if (extension().isNull())
        return {};
    if (contactid == kContactChatOnly)
        return firstname;
    if (br && !br->m_bLocal) {
        if (!br->m_prefix().isNull())
            return cat2(br->m_prefix(), extension());
        if (!br->m_vex.isNull())
            return at2(extension(), br->m_vex);
    }
    return extension();
}

QString ContactPhonebookItem::getChatExtension() const {
    const BridgePtr br = bridge();
    if (extension().isNull())
        return {};
    // A non-null prefix implies that there is a bridge, which is what allows br to be used on the
    // next line.
    if (!bridgePrefix().isNull())
        return at2(extension(), br->m_name);
    return extension();
}

// Turns the leading digits of the prefixed extension into a sort value. Reading stops at the first
// other character, so "12a3" gives 12 and "+49" gives 0.
int32_t ContactPhonebookItem::getIntExtension() const {
    const QString full = getFullExtension();
    if (full.isNull())
        return 0;
    // Computed wide and clamped: a long run of digits must not wrap into a negative sort value.
    constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
    int64_t value = 0;
    for (QChar ch : full) {
        if (ch < QLatin1Char('0') || ch > QLatin1Char('9'))
            break;
        // Clamping at every digit keeps value within the 32-bit maximum, so the next
        // multiplication by ten cannot overflow 64 bits.
        value = std::min<int64_t>(value * 10 + (ch.unicode() - '0'), kMax);
    }
    int64_t base = 0;
    // Leading zeros vanish in the number, so a base moves such extensions behind ordinary short
    // ones: "0101" gives 900101, "00101" gives 9900101 and "000101" gives 99900101. The longest
    // run must be tested first, because "000" also starts with "0".
    if (full.startsWith(QLatin1String("000"))) {
        base = 99900000;
    } else if (full.startsWith(QLatin1String("00"))) {
        base = 9900000;
    } else if (full.startsWith(QLatin1Char('0'))) {
        base = 900000;
    }
    // Clamped once more, since adding the base can exceed the 32-bit range even when value did
    // not.
    return static_cast<int32_t>(std::min(base + value, kMax));
}

// Returns the first valid number in Phone order, not necessarily a mobile one; null if there is
// none.
QString ContactPhonebookItem::getMobile() const {
    for (int i = 0; i < PhoneCount; ++i) {
        const QString& p = phone(i);
        if (valid(p))
            return p;
    }
    return {};
}

QString ContactPhonebookItem::getFullMobile() const {
    const QString m = getMobile();
    if (m.isNull())
        return {};
    return getPrefixedAnyNumber(m);
}

// Looks at the first mobile slot alone, where getFullMobile would go on to the other phones.
QString ContactPhonebookItem::getFullFirstMobile() const {
    if (!valid(m_mobile))
        return {};
    return getPrefixedAnyNumber(m_mobile);
}

// Prefers a phone, then the extension, then an address. The phone comes without the bridge prefix,
// the extension with it.
QString ContactPhonebookItem::getMobileOrMail() const {
    QString s = getMobile();
    if (!s.isNull())
        return s;
    s = getFullExtension();
    if (!s.isNull())
        return s;
    return getEmail();
}

// Checks only with valid(), not for the form of an address; isEnabledForMail adds that test.
QString ContactPhonebookItem::getEmail() const {
    if (valid(def_email()))
        return def_email();
    if (valid(opt_email()))
        return opt_email();
    return {};
}
