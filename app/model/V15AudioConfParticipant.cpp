/*
 * Keeps a found contact name in m_name, so later calls skip the lookup; a miss is looked up again
 * next time.
 */
#include "app/model/V15AudioConfParticipant.h"

#include "app/model/ContactPhonebookItem.h"

QString V15AudioConfParticipant::getNameOrNumber() {
    if (!m_name.isEmpty())
        return m_name;
    if (ContactPtr c = ModelServices::instance().lookupNumber(m_number, false))
        m_name = c->getDisplayName();
    return m_name.isEmpty() ? m_number : m_name;
}
