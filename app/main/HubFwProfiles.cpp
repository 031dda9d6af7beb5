/*
 * Passes idle, session and profile calls straight to the shared manager, putting profile pointers
 * into a QVariant on the way out and taking them out again on the way in.
 */
#include "app/main/HubFwProfiles.h"

#include "app/model/FwProfileManager.h"

void HubFwProfiles::onEnterIdle() {
    m_manager.onEnterIdle();
}

void HubFwProfiles::onExitIdle() {
    m_manager.onExitIdle();
}

void HubFwProfiles::onSessionClosed() {
    m_manager.onSessionClosed();
}

QVariant HubFwProfiles::getFwProfileByType(int type) const {
    const FwProfilePtr profile = m_manager.getFwProfileByType(type);
    return profile ? QVariant::fromValue(profile) : QVariant();
}

// An empty QVariant, such as getFwProfileByType returns when there is no profile, yields a null
// pointer and counts as not selected.
bool HubFwProfiles::isFwProfileSelected(const QVariant& profile) const {
    const FwProfilePtr p = profile.value<FwProfilePtr>();
    return p && m_manager.isFwProfileSelected(p);
}

void HubFwProfiles::selectFwProfile(int type) {
    m_manager.selectFwProfile(type);
}

void HubFwProfiles::selectFwProfile2(int type, const QString& message, bool isOverride) {
    m_manager.selectFwProfile2(type, message, isOverride);
}

QString HubFwProfiles::getFwCurrentProfileImage() const {
    return m_manager.getFwCurrentProfileImage().name;
}
