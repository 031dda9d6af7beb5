// One of the user's five forwarding profiles (presence statuses) with its rules. Absent fields stay absent:
// the update merge and the update request take only what is present.
#pragma once

#include "app/model/FwProfileAvailable.h"
#include "app/model/FwProfileAway.h"

#include <QString>
#include <memory>

class FwProfile {
public:
    int32_t m_id = -1;
    QString m_strKey2;
    QString m_strName;
    QString m_strAltName;
    QString m_strMessage;
    std::shared_ptr<FwProfileAvailable> m_available;
    std::shared_ptr<FwProfileAway> m_away;

    QString getName() const;
    QString getDisplayName() const;
    void setFwBuffers();
    void setFwBuffers2(FwProfileDest* dest);

    // The forward-to tag of a number of a ForwardDestinationType (the session's getForwardToTag).
    static int32_t getForwardToTag(const QString& number, int32_t type);
};
using FwProfilePtr = std::shared_ptr<FwProfile>;
