/*
 * Appends the name in brackets unless it is null.
 */
#include "app/model/SelectablePhone.h"

QString SelectablePhone::getFullName() const {
    if (!m_name.isNull()) {
        return QStringLiteral("%1 (%2)").arg(m_display, m_name);
    }
    return m_display;
}
