/*
 * Falls back to a name derived from the email address.
 */
#include "app/model/V15ConfParticipant.h"

#include "app/core/Tools.h"

QString V15ConfParticipant::getName() const {
    return m_name.isEmpty() ? tools::stringGetNameFromEmail(m_email, false) : m_name;
}
