/*
 * Works out the name shown for a forwarding profile and the forward-to tags of the destinations in
 * its rules. setFwBuffers walks the rules down to setFwBuffers2, which stores what getForwardToTag
 * answers. The tags depend on the session's numbers and extensions, so they must be worked out
 * again when those change.
 */
#include "app/model/FwProfile.h"

#include "app/core/Tools.h"
#include "app/model/ModelServices.h"

std::shared_ptr<FwProfileDest> FwProfileDest::create() {
    auto d = std::make_shared<FwProfileDest>();
    ModelServices::instance().initFwProfileDest(*d);
    return d;
}

QString FwProfile::getName() const {
    if (!m_strAltName.isNull())
        return m_strAltName;
    ModelServices& svc = ModelServices::instance();
    if (m_strName == QLatin1String("Available"))
        return svc.translate(QStringLiteral(".pfws.available"));
    if (m_strName == QLatin1String("Away"))
        return svc.translate(QStringLiteral(".pfws.away"));
    if (m_strName == QLatin1String("Out of office"))
        return svc.translate(QStringLiteral(".pre.dnd"));
    return m_strName;
}

QString FwProfile::getDisplayName() const {
    return tools::stringIsValid(m_strMessage) ? m_strMessage : getName();
}

void FwProfile::setFwBuffers() {
    if (m_available) {
        if (auto& na = m_available->m_noAnswer) {
            setFwBuffers2(na->m_internal.get());
            setFwBuffers2(na->m_external.get());
        }
        if (auto& busy = m_available->m_busy) {
            setFwBuffers2(busy->m_internal.get());
            setFwBuffers2(busy->m_external.get());
        }
    } else if (m_away) {
        if (m_away->m_internal)
            setFwBuffers2(m_away->m_internal->m_destination.get());
        if (m_away->m_external)
            setFwBuffers2(m_away->m_external->m_destination.get());
    }
}

// A null destination is skipped, and without a session the old tag stays.
void FwProfile::setFwBuffers2(FwProfileDest* dest) {
    if (!dest || !ModelServices::instance().hasSession())
        return;
    // Do-not-forward gives 1 whatever the type; otherwise a missing type counts as 0 and gives 7.
    dest->m_tag = dest->m_bDoNotForward ? 1 : getForwardToTag(dest->m_number, dest->m_type.value_or(0));
}

int32_t FwProfile::getForwardToTag(const QString& number, int32_t type) {
    ModelServices& svc = ModelServices::instance();
    switch (type) {
        case 0:
            return 7;
        case 1:
            // The own extension is tested first, or it could come out as 6 when it is also a known
            // system extension.
            if (tools::stringEquals(number, svc.extension()))
                return 2;
            return svc.hasSysExtension(number, true) ? 6 : 3;
        case 2:
            return svc.hasSysExtension(number, false) ? 6 : 3;
        case 3:
        case 4:
        case 5:
            return tools::stringEquals(number, svc.mobileNumber()) ? 4 : 5;
        default:
            return -1;
    }
}
