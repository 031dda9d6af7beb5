// The client's one forwarding-profile manager (the model's FwProfileManager, shared with the API session) as
// the hub sees it. Profiles cross as QVariant holding FwProfilePtr. Main thread only.
#pragma once

#include <QMetaType>

#include "app/core/HubNeighbours.h"
#include "app/model/FwProfile.h"

class FwProfileManager;

Q_DECLARE_METATYPE(FwProfilePtr)

class HubFwProfiles : public IFwProfileManager {
public:
    explicit HubFwProfiles(FwProfileManager& manager) : m_manager(manager) {}

    void onEnterIdle() override;
    void onExitIdle() override;
    void onSessionClosed() override;
    QVariant getFwProfileByType(int type) const override;
    bool isFwProfileSelected(const QVariant& profile) const override;
    void selectFwProfile(int id) override;
    void selectFwProfile2(int id, const QString& message, bool isOverride) override;
    QString getFwCurrentProfileImage() const override;

private:
    FwProfileManager& m_manager;
};
