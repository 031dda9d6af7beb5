// One member of a presence group: an extension's contact with its presence, and the texts and images the
// presence list, the extensions grid and the active-calls panel show for it.
//
// The list cells are the views' business: createCell() and renderSwUserCell() return what a cell shows and
// the pick-up menu is returned as a plain description.
#pragma once

#include "app/model/ModelServices.h"
#include "app/model/ModelViews.h"

#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class PresenceGroup;

// What a presence-list or grid cell shows.
struct PresenceCellContent {
    bool header = false;
    QString name;    // header: the group's bridged name; item: "extension name"
    QString status;  // item only
    ImageRef bullet;
    QString tooltip;  // grid only; empty when the connection is lost
    bool expanded = true;
};

// The pick-up entry of a context menu: one leg → the item itself picks it up; several → a submenu.
struct PickupMenu {
    QString title;
    bool enabled = false;
    std::vector<PickupLeg> entries;   // the submenu (two or more legs)
    std::optional<PickupLeg> single;  // the item's own leg (exactly one)
    QStringList entryTitles;
};

class PresenceItem {
public:
    bool bIsGroupHeader = false;
    bool bIsGroupExpanded = true;
    bool deleteit2 = false;
    int32_t contactid = -1;
    ContactPtr pbitem;
    QString fwcurstatus;
    QString fwcurprofile;
    QString currentProfileInternalName;
    ImageRef statusimage2;
    ImageRef statusimage2puppet;
    QString awayDest;
    std::optional<int> awayType;
    std::weak_ptr<PresenceGroup> group;
    std::optional<bool> bDND;
    std::optional<bool> bBusy;
    std::optional<bool> bRegistered;
    std::optional<bool> overrideProfileEnabled;
    // What a temporarily changed status shows; few members of a presence list of thousands have one, so
    // an item makes the block only when one of its fields is set.
    struct Override {
        QString currentProfile;
        QString currentStatus;
        QString currentProfileInternalName;
        QString attachedData;
        QString dest;
        std::optional<int> type;
    };
    const Override& overrideData() const {
        static const Override none;
        return m_override ? *m_override : none;
    }
    Override& writableOverride() {
        if (!m_override)
            m_override = std::make_unique<Override>();
        return *m_override;
    }
    void clearOverride() { m_override.reset(); }

    bool isOverride() const { return overrideProfileEnabled.value_or(false); }
    QString getRealProfileName() const;
    QString getRealProfileInternalName() const;
    QString getProfileStatusMessage() const;
    QString getAwayDest() const;
    QString getOverrideTimeSuffix() const;
    QString getFwStatus(QString* availability = nullptr) const;
    QString getFwStatusAndMessage() const;
    bool isRegistered() const { return bRegistered.value_or(false); }
    void computeImage();
    void merge(const PresenceItem* other);
    // Presence-list cell. With the account profile, a header takes the expanded state the account stores
    // for its group.
    PresenceCellContent createCell(bool bConnectionLost, bool withAccountProfile = false);
    ImageRef headerBullet() const;  // redrawCell of a header
    PresenceCellContent renderSwUserCell(bool bConnectionLost) const;
    PickupMenu patchMenuForPickup(bool bEnabled) const;
    bool refreshRights() const;

private:
    std::unique_ptr<Override> m_override;
};
