#include "app/switchboard/ActiveCallOps.h"

#include "app/core/MainLoop.h"
#include "app/core/Tools.h"
#include "app/core/ToolsDurations.h"
#include "app/kelvo/QKSession.h"
#include "app/switchboard/SwitchboardServices.h"

namespace legs {

int isEnabledForPickup(const ActiveCall& leg) {
    if (SwitchboardServices::instance().canPickupIncomingCallFrom(leg.m_othernumber))
        return 1;
    return (leg.m_rights & Pickup) ? 2 : 0;
}

QString getCallee(const ActiveCall& leg) {
    const QString& number = leg.m_bIncoming ? leg.m_ownernumber : leg.m_othernumber;
    const QString& name = leg.m_bIncoming ? leg.m_ownername : leg.m_othername;
    if (!number.isEmpty())
        return tools::stringGetDisplayNumberName(number, name);
    if (!name.isEmpty())
        return name;
    return tools::translate(QStringLiteral(".na"));
}

QString getCaller(const ActiveCall& leg) {
    const QString& number = leg.m_bIncoming ? leg.m_othernumber : leg.m_ownernumber;
    const QString& name = leg.m_bIncoming ? leg.m_othername : leg.m_ownername;
    if (number.isEmpty())
        return tools::translate(QStringLiteral(".na"));
    return tools::stringGetDisplayNumberName(number, name);
}

QString otherNameOrNumber(const ActiveCall& leg) {
    return tools::stringIsValid(leg.m_othername) ? leg.m_othername : leg.m_othernumber;
}

QString ownerNameOrNumber(const ActiveCall& leg) {
    return tools::stringIsValid(leg.m_ownername) ? leg.m_ownername : leg.m_ownernumber;
}

void qkUpdateRights(const ActiveCallPtr& leg) {
    // The leg is shared: the delayed call keeps it alive even when the session drops it meanwhile.
    MainLoop::instance().postDelayed(std::chrono::milliseconds(100), nullptr,
                                     [leg] { qkUpdateRights2(leg); });
}

void qkUpdateRights2(const ActiveCallPtr& leg) {
    SwitchboardServices& svc = SwitchboardServices::instance();
    if (!svc.hasSession())
        return;
    if (QKSession* s = svc.session())
        s->cmdCallGetRights(leg);
}

}  // namespace legs
