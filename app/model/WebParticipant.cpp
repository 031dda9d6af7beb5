/*
 * Builds the text shown for a participant from whichever of name, address and number are set, with
 * empty counting as missing. The two methods differ in which detail they prefer beside the name:
 * the address, or the number if preferNumber is true.
 */
#include "app/model/WebParticipant.h"

namespace {
bool set(const QString& s) {
    return !s.isEmpty();
}
// A name equal to the detail is shown once, so "101" with number "101" does not become "101
// (101)".
QString named(const QString& name, const QString& second) {
    return name == second ? second : QStringLiteral("%1 (%2)").arg(name, second);
}
}  // namespace

QString WebParticipant::getDisplayName() const {
    if (set(m_name)) {
        const QString second = set(m_email) ? m_email : (set(m_extension) ? m_extension : QString());
        return second.isNull() ? m_name : named(m_name, second);
    }
    if (set(m_email))
        return m_email;
    if (set(m_extension))
        return m_extension;
    return {};
}

QString WebParticipant::getDisplayNameV15(bool preferNumber) const {
    if (!preferNumber)
        return getDisplayName();
    if (set(m_name))
        return set(m_extension) ? named(m_name, m_extension) : m_name;
    if (set(m_extension))
        return m_extension;
    if (set(m_email))
        return m_email;
    return {};
}
