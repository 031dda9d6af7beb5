// The audio conference of a conference-list row (shared with the conference tabs).
#pragma once

#include "app/model/ModelServices.h"
#include "app/model/V15AudioConfParticipant.h"

#include <QString>
#include <cstdint>
#include <vector>

class NSConferenceStats {
public:
    int32_t m_id = -1;
    int32_t m_confid = -1;
    bool m_bActive = false;
    bool m_bScheduled = false;
    QString m_name = QStringLiteral("");
    QString m_description = QStringLiteral("");
    QString m_pin = QStringLiteral("");
    QString m_startDate = QStringLiteral("");
    QString m_startDateForSorting = QStringLiteral("");
    std::vector<V15AudioConfParticipantPtr> m_participants;

    // The name, or a placeholder when neither name nor description is set (no view calls these yet).
    QString getDisplayName() const {
        return m_name.isEmpty() && m_description.isEmpty()
                   ? ModelServices::instance().translate(QStringLiteral(".shconf.noname"))
                   : m_name;
    }
    QString getStatus() const {
        return QStringLiteral("%1, PIN:%2")
            .arg(ModelServices::instance().translate(m_bActive ? QStringLiteral(".shconf.active")
                                                               : QStringLiteral(".shconf.inactive")),
                 m_pin);
    }
};
