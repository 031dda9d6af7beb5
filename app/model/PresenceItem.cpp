/*
 * Turns a member's raw presence fields into the status and availability texts, images, cell
 * contents and pick-up menu the views show. The getters choose between the plain fields and the
 * override block, getFwStatus() combines them, and the cells and merge() build on its result.
 * merge() takes in a partial update, hands the new texts to the contact and recomputes the two
 * cached images. The cells read statusimage2 as it was last computed, so code that sets fields
 * without merge() has to call computeImage() itself.
 */
#include "app/model/PresenceItem.h"

#include "app/core/Tools.h"
#include "app/core/ToolsData.h"
#include "app/model/ContactPhonebookItem.h"
#include "app/model/FwProfileManager.h"
#include "app/model/PresenceGroup.h"

#include <limits>

QString PresenceItem::getRealProfileName() const {
    // With the override enabled but no block made, overrideData() gives the shared empty one and
    // the name is null: the plain field is not used as a fallback.
    return isOverride() ? overrideData().currentProfile : fwcurprofile;
}

QString PresenceItem::getRealProfileInternalName() const {
    return isOverride() ? overrideData().currentProfileInternalName : currentProfileInternalName;
}

QString PresenceItem::getProfileStatusMessage() const {
    const QString msg = isOverride() ? overrideData().currentStatus : fwcurstatus;
    // Null means "no message" to getFwStatusAndMessage(), which then leaves out the brackets.
    return tools::stringIsValid(msg, true) ? msg : QString();
}

// The target and its kind come from the same source, override or plain, and are never mixed. Type
// 2 with dest 101 gives the translated .pre.ext, then ": 101".
QString PresenceItem::getAwayDest() const {
    const std::optional<int> type = isOverride() ? overrideData().type : awayType;
    const QString dest = isOverride() ? overrideData().dest : awayDest;
    // Tested before dest, so a missing type or type 0 gives this text even when dest is null.
    if (!type || *type == 0)
        return ModelServices::translated(".pre.endcall");
    // Null tells getFwStatus() to show the label without " > ".
    if (dest.isNull())
        return {};
    const char* key = nullptr;
    switch (*type) {
        case 1:
            key = ".pre.vm";
            break;
        case 2:
            key = ".pre.ext";
            break;
        case 3:
            key = ".pre.dst";
            break;
        case 4:
            key = ".pre.rb";
            break;
        case 5:
            key = ".pre.cd";
            break;
        default:
            // A type without a label of its own shows the bare destination.
            return dest;
    }
    return QStringLiteral("%1: %2").arg(ModelServices::translated(key), dest);
}

QString PresenceItem::getOverrideTimeSuffix() const {
    if (!isOverride() || overrideData().attachedData.isNull())
        return tools::emptyString();
    // Read wide and clamped: a PBX value beyond 32 bits must not wrap into another duration.
    const qint64 wide = tools::stringLongLongValue(overrideData().attachedData);
    // For example, 3000000000 becomes 2147483647 here, where a plain 32-bit conversion would make
    // it negative.
    const qint64 minutes =
        std::clamp<qint64>(wide, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
    const auto& table = tools::getOverrideTimeMap();
    // Durations listed in the table have a translated text; others are written out, so 45 without
    // an entry gives ", 45 minutes".
    auto it = table.find(minutes);
    if (it != table.end()) {
        return QStringLiteral(", %1").arg(ModelServices::instance().translate(it->second));
    }
    return QStringLiteral(", %1 minutes").arg(minutes);
}

// The first match wins: busy, then DND, then not registered, then the profile. The optional
// out-parameter receives the same text, except that it stays null when the profile is unknown or
// when the plain "Available" or "Custom 1" profile is shown.
QString PresenceItem::getFwStatus(QString* availability) const {
    if (availability)
        *availability = QString();
    const QString internal = getRealProfileInternalName();
    if (internal.isNull())
        return tools::emptyString();
    auto both = [availability](const QString& text) {
        if (availability)
            *availability = text;
        return text;
    };
    if (bBusy.value_or(false))
        return both(ModelServices::translated(".pre.incall"));
    if (bDND.value_or(false))
        return both(ModelServices::translated(".pre.dnd"));
    const bool availableLike =
        internal == QLatin1String("Available") || internal == QLatin1String("Custom 1");
    // Only a registration known to be false counts; an unset bRegistered falls through to the
    // profile label.
    if (availableLike && bRegistered.has_value() && !*bRegistered)
        return both(ModelServices::translated(".pre.notreg"));
    QString label;
    bool withDest = false;
    if (internal == QLatin1String("Available")) {
        label = ModelServices::translated(".pfws.available");
    } else if (internal == QLatin1String("Away")) {
        label = ModelServices::translated(".pfws.away");
        withDest = true;
    } else if (internal == QLatin1String("Out of office")) {
        label = ModelServices::translated(".pre.dnd");
        withDest = true;
    } else if (internal == QLatin1String("Custom 2")) {
        label = getRealProfileName();
        withDest = true;
    } else {
        // "Custom 1" and unlisted profiles end here, under their own name and without a
        // destination.
        label = getRealProfileName();
    }
    if (withDest) {
        const QString dest = getAwayDest();
        if (!dest.isNull())
            label = QStringLiteral("%1 > %2").arg(label, dest);
    }
    // The suffix goes last, after the destination: label, " > ", destination, then for instance ",
    // 45 minutes". It is empty unless an override is on.
    const QString status = label + getOverrideTimeSuffix();
    if (availability && !availableLike)
        *availability = status;
    return status;
}

QString PresenceItem::getFwStatusAndMessage() const {
    QString status = getFwStatus();
    if (status.isNull())
        status = tools::emptyString();
    const QString msg = getProfileStatusMessage();
    if (!msg.isNull())
        return QStringLiteral("%1 (%2)").arg(status, msg);
    return status;
}

void PresenceItem::computeImage() {
    statusimage2 = FwProfileManager::getFwProfileImageForPresence(this, false);
    statusimage2puppet = FwProfileManager::getFwProfileImageForPresence(this, true);
}

// Fields that are unset or null in the update keep their present value, so a merge can change a
// text but cannot clear it to null. The group, contact id, header flags and deleteit2 are not
// merged.
void PresenceItem::merge(const PresenceItem* o) {
    if (!o)
        return;
    // Tests whether the flag was sent, not its value: a sent false does replace a true. The other
    // optional fields work the same way.
    if (o->bBusy)
        bBusy = o->bBusy;
    if (o->bDND)
        bDND = o->bDND;
    if (o->bRegistered)
        bRegistered = o->bRegistered;
    if (!o->currentProfileInternalName.isNull())
        currentProfileInternalName = o->currentProfileInternalName;
    if (!o->fwcurprofile.isNull())
        fwcurprofile = o->fwcurprofile;
    if (!o->awayDest.isNull())
        awayDest = o->awayDest;
    if (o->awayType)
        awayType = o->awayType;
    if (!o->fwcurstatus.isNull())
        fwcurstatus = o->fwcurstatus;
    if (o->pbitem)
        pbitem = o->pbitem;
    // A sent false makes the getters return to the plain fields, while the override block stays
    // stored.
    if (o->overrideProfileEnabled)
        overrideProfileEnabled = o->overrideProfileEnabled;
    const Override& theirs = o->overrideData();
    // writableOverride() is called only for a text that is there, so merging an update without
    // override data allocates no block.
    const auto text = [this](const QString& from, QString Override::*to) {
        if (!from.isNull())
            writableOverride().*to = from;
    };
    text(theirs.currentProfile, &Override::currentProfile);
    text(theirs.currentStatus, &Override::currentStatus);
    text(theirs.currentProfileInternalName, &Override::currentProfileInternalName);
    text(theirs.attachedData, &Override::attachedData);
    text(theirs.dest, &Override::dest);
    if (theirs.type)
        writableOverride().type = theirs.type;
    // Has to follow all the field updates above, since the texts are built from the merged state.
    if (pbitem) {
        QString availabilityText;
        // getFwStatus() fills availabilityText while this argument is evaluated, so this call must
        // stay ahead of setAvailability().
        pbitem->setFwstatus2(getFwStatus(&availabilityText));
        pbitem->setAvailability(availabilityText);
    }
    computeImage();
}

ImageRef PresenceItem::headerBullet() const {
    return ImageRef::ofRole(bIsGroupExpanded ? ModelImage::GroupExpanded : ModelImage::GroupCollapsed);
}

// Not const: for a header it may overwrite bIsGroupExpanded with the stored state.
PresenceCellContent PresenceItem::createCell(bool bConnectionLost, bool withAccountProfile) {
    PresenceCellContent cell;
    if (bIsGroupHeader) {
        cell.header = true;
        // The group is held weakly; once it is gone the header has an empty name and keeps its
        // expanded state.
        if (auto g = group.lock()) {
            cell.name = g->getBridgedName();
            const int stored = withAccountProfile ? ModelServices::instance().switchboardGroupExpanded(
                                                        g->bridgeId, g->groupid)
                                                  : -1;
            // A negative value means that nothing is stored or that the account profile was not
            // asked for, and the item's own state stands. 0 collapses, anything above expands.
            if (stored >= 0) {
                bIsGroupExpanded = stored != 0;
            }
        }
        cell.expanded = bIsGroupExpanded;
        // headerBullet() reads bIsGroupExpanded, so it comes after the stored state is applied.
        cell.bullet = headerBullet();
        return cell;
    }
    if (pbitem) {
        cell.name =
            QStringLiteral("%1 %2").arg(pbitem->getFullExtension(), pbitem->getDisplayNameForPresence());
    }
    cell.status = getFwStatusAndMessage();
    cell.bullet =
        bConnectionLost ? FwProfileManager::getFwProfileImageForPresence(nullptr, false) : statusimage2;
    return cell;
}

// Differs from createCell() in that the status goes into the tooltip, and a header gets neither a
// bullet nor the stored expanded state.
PresenceCellContent PresenceItem::renderSwUserCell(bool bConnectionLost) const {
    PresenceCellContent cell;
    if (bIsGroupHeader) {
        cell.header = true;
        if (auto g = group.lock())
            cell.name = g->getBridgedName();
        return cell;
    }
    if (pbitem) {
        cell.name =
            QStringLiteral("%1 %2").arg(pbitem->getFullExtension(), pbitem->getDisplayNameForPresence());
    }
    if (bConnectionLost) {
        cell.bullet = FwProfileManager::getFwProfileImageForPresence(nullptr, false);
    } else {
        cell.bullet = statusimage2;
        cell.tooltip = getFwStatusAndMessage();
    }
    return cell;
}

PickupMenu PresenceItem::patchMenuForPickup(bool bEnabled) const {
    PickupMenu menu;
    const QString pickup = ModelServices::translated(".accall.mnu.pickup");
    menu.title = pickup;
    // The entry keeps its title but stays disabled, as it also does when no leg passes the filter
    // below.
    if (!bEnabled || !ModelServices::instance().isLoggedIn())
        return menu;
    const std::vector<PickupLeg> legs = ModelServices::instance().ringingLegsFor(*this);
    const QString me = ModelServices::instance().extension();
    for (const PickupLeg& leg : legs) {
        // A leg is offered only if it is incoming, in state 1, has bit 8 in its rights and does
        // not come from the user's own extension. Rights of 12 pass (12 & 8 is 8), rights of 7 do
        // not.
        if (leg.bIncoming && leg.state == 1 && (leg.rights & 8) &&
            !tools::stringEquals(leg.othernumber, me)) {
            menu.entries.push_back(leg);
            // entryTitles runs parallel to entries, index by index, so both must be filled and
            // cleared together.
            menu.entryTitles << (leg.othername.isEmpty() ? leg.othernumber : leg.othername);
        }
    }
    if (menu.entries.empty())
        return menu;
    menu.enabled = true;
    if (menu.entries.size() == 1) {
        // The leg and its title are copied out before the lists are cleared; an empty entries list
        // with single set means there is no submenu.
        menu.single = menu.entries.front();
        menu.title = QStringLiteral("%1 %2").arg(pickup, menu.entryTitles.front());
        menu.entries.clear();
        menu.entryTitles.clear();
    }
    return menu;
}

// Returns true when there was nothing to refresh (logged out or no ringing leg), and false once
// refreshLegRights() was called for at least one. It takes every leg, without the filter of
// patchMenuForPickup().
bool PresenceItem::refreshRights() const {
    if (!ModelServices::instance().isLoggedIn())
        return true;
    const std::vector<PickupLeg> legs = ModelServices::instance().ringingLegsFor(*this);
    for (const PickupLeg& leg : legs)
        ModelServices::instance().refreshLegRights(leg);
    return legs.empty();
}
