/*
 * Keeps one bridge's presence groups in step with the answers it receives. A full answer replaces
 * the list; later updates change it in place and are dropped until a full answer has come.
 * sortGroups fixes the order after a full answer, and after an update that renamed, removed or
 * added a group. Items and contacts are shared objects, so a change of membership also rewrites
 * the group name held in the contact.
 */
#include "app/model/NSBridge.h"

#include "app/core/Tools.h"
#include "app/model/ContactPhonebookItem.h"
#include "app/model/PresenceGroup.h"
#include "app/model/PresenceItem.h"

#include <algorithm>
#include "app/core/CoreLog.h"

// An unchanged prefix returns early, so a repeated merge with the same data does not invalidate
// the number index. The new value is stored before the generation is bumped.
void NSBridge::setPrefix(const QString& prefix) {
    if (tools::stringEquals(prefix, m_prefixValue))
        return;
    m_prefixValue = prefix;
    ContactPhonebookItem::bumpNumbersGeneration();
}

// Null strings, an absent connection state and zero digits mean "not given" and leave the held
// value alone. m_bLocal has no such state and is overwritten each time. The groups are not
// touched.
void NSBridge::merge(const NSBridge& other) {
    m_bLocal = other.m_bLocal;
    if (other.m_bConnected)
        m_bConnected = other.m_bConnected;
    if (!other.m_name.isNull())
        m_name = other.m_name;
    if (!other.m_vex.isNull())
        m_vex = other.m_vex;
    // Goes through setPrefix, not a plain assignment, so that a changed prefix also bumps the
    // numbers generation.
    if (!other.m_prefix().isNull())
        setPrefix(other.m_prefix());
    if (other.m_nDigits != 0)
        m_nDigits = other.m_nDigits;
}

PresenceGroupPtr NSBridge::getGroupById(int32_t id) const {
    for (const PresenceGroupPtr& g : m_groups) {
        if (g->groupid == id)
            return g;
    }
    return nullptr;
}

QString NSBridge::getDisplayName() const {
    return tools::stringIsValid(m_name) ? m_name
                                        : ModelServices::instance().translate(QStringLiteral(".myoffice"));
}

QString NSBridge::getSortName() const {
    return m_bLocal ? tools::emptyString() : m_name;
}

QString NSBridge::getDisplayGroups() const {
    QString out = tools::emptyString();
    for (size_t i = 0; i < m_groups.size(); ++i) {
        // The two-argument arg() substitutes both texts in one pass, so a "%1" inside a group name
        // stays literal. Groups A, B and C give "A, B, C".
        out = i == 0 ? m_groups[i]->name : QStringLiteral("%1, %2").arg(out, m_groups[i]->name);
    }
    // A first group with a null name can leave the result null; callers get an empty string
    // instead.
    return out.isNull() ? tools::emptyString() : out;
}

void NSBridge::onQKGotFullGroups(const std::vector<PresenceGroupPtr>& groups, int32_t myGroupId) {
    m_bGotFullBridges = true;
    sortGroups(&groups, myGroupId);
    // A digit count already known is kept. Otherwise it is the extension length of the first
    // group, in sorted order, whose front item has a valid extension: "204" gives 3.
    if (m_nDigits != 0)
        return;
    for (const PresenceGroupPtr& g : m_groups) {
        if (g->items.empty())
            continue;
        const ContactPtr& c = g->items.front()->pbitem;
        if (c && tools::stringIsValid(c->extension())) {
            m_nDigits = static_cast<int32_t>(c->extension().size());
            return;
        }
    }
}

void NSBridge::sortGroups(const std::vector<PresenceGroupPtr>* source, int32_t myGroupId) {
    // Works on a copy, because m_groups may itself be the source and is cleared below.
    std::vector<PresenceGroupPtr> sorted = source ? *source : m_groups;
    // A group without a name sorts as the empty name, before every named group.
    std::stable_sort(sorted.begin(), sorted.end(), [](const PresenceGroupPtr& a, const PresenceGroupPtr& b) {
        return QString::compare(a->name, b->name, Qt::CaseInsensitive) < 0;
    });
    m_groups.clear();
    auto own = std::find_if(sorted.begin(), sorted.end(),
                            [myGroupId](const PresenceGroupPtr& g) { return g->groupid == myGroupId; });
    // The own group leaves the sorted copy before the favourites are looked for, so neither is
    // inserted twice. With Sales as own group, Alpha, Favourites, Sales, Zeta become Favourites,
    // SALES, Alpha, Zeta. The upper-case name is written into the shared group object.
    if (own != sorted.end()) {
        (*own)->name = (*own)->name.toUpper();
        m_groups.push_back(*own);
        sorted.erase(own);
    }
    auto fav =
        std::find_if(sorted.begin(), sorted.end(), [](const PresenceGroupPtr& g) { return g->bIsFavorites; });
    if (fav != sorted.end()) {
        m_groups.insert(m_groups.begin(), *fav);
        sorted.erase(fav);
    }
    m_groups.insert(m_groups.end(), sorted.begin(), sorted.end());
}

namespace {

// The name of a group of the bridge, other than `except`, that still lists the contact id; null when none.
QString groupStillHolding(const std::vector<PresenceGroupPtr>& groups, const PresenceGroup* except,
                          int32_t id) {
    for (const PresenceGroupPtr& g : groups) {
        if (g.get() == except)
            continue;
        for (const PresenceItemPtr& it : g->items) {
            if (it->contactid == id)
                return g->name;
        }
    }
    return {};
}

}  // namespace

// Returns whether the number of groups differs afterwards; merges and member changes alone give
// false.
bool NSBridge::onQKGotUpdatedGroups(const std::vector<PresenceGroupPtr>& updates, int32_t myGroupId) {
    if (!m_bGotFullBridges)
        return false;
    const size_t before = m_groups.size();
    bool resort = false;
    for (const PresenceGroupPtr& u : updates) {
        PresenceGroupPtr g;
        size_t gIndex = 0;
        for (size_t i = 0; i < m_groups.size(); ++i) {
            if (m_groups[i]->groupid == u->groupid) {
                g = m_groups[i];
                gIndex = i;
                break;
            }
        }
        if (g && u->deleteit) {
            // g still owns the erased group, so its items remain valid for the loop below.
            m_groups.erase(m_groups.begin() + static_cast<ptrdiff_t>(gIndex));
            // A contact listed in another group of the bridge keeps that group's name.
            for (const PresenceItemPtr& it : g->items) {
                // The group has already left m_groups, so the search sees the remaining ones. A
                // contact in Sales and Support gets "Support" when Sales is deleted, and a null
                // name when no other group lists it.
                if (it->pbitem)
                    it->pbitem->group = groupStillHolding(m_groups, nullptr, it->contactid);
            }
            u->deleteit = false;
            resort = true;
            corelog::write(QStringLiteral("KLV: deleted group %1").arg(u->groupid));
        } else if (g) {
            // The names must be compared before the merge, which overwrites the old one.
            if (!resort && !u->name.isNull() && !tools::stringEquals(u->name, g->name))
                resort = true;
            g->merge(*u);
        }
        for (const PresenceItemPtr& item : u->items) {
            const int32_t p = item->contactid;
            auto ig = item->group.lock();
            // An item whose group no longer exists gets -1, the default groupid.
            const int32_t q = ig ? ig->groupid : -1;
            bool handled = false;
            for (const PresenceGroupPtr& sg : m_groups) {
                auto found = std::find_if(sg->items.begin(), sg->items.end(),
                                          [p](const PresenceItemPtr& x) { return x->contactid == p; });
                // The same contact may be a member of several groups; the item applies to the
                // group whose id it carries, and the others keep their entry.
                if (found == sg->items.end() || sg->groupid != q)
                    continue;
                if (item->deleteit2) {
                    sg->items.erase(found);
                    corelog::write(QStringLiteral("KLV: deleting item from group %1").arg(q));
                    item->deleteit2 = false;
                } else {
                    (*found)->merge(item.get());
                }
                handled = true;
            }
            if (handled)
                continue;
            if (item->deleteit2) {
                // Removing a member that is not there must not add it.
                corelog::write(
                    QStringLiteral("KLV: pid = %1 not in group %2, deletion ignored").arg(p).arg(q));
                continue;
            }
            corelog::write(QStringLiteral("KLV: new pid = %1 not found for merge or delete").arg(p));
            // A group that is new in this update is not in m_groups yet, so its items find no
            // target here and arrive with the whole group further down.
            PresenceGroupPtr target = getGroupById(q);
            if (!target)
                continue;
            corelog::write(QStringLiteral("KLV: new pid = %1 not found added to groupid %2").arg(p).arg(q));
            // The item pointed weakly at the update's group object, which is merged but not kept.
            // Without this the reference would expire once the update is released.
            item->group = target;
            if (item->pbitem) {
                item->pbitem->group = target->name;
                QString availability;
                // getFwStatus also fills availability through the pointer, so it has to run before
                // setAvailability.
                item->pbitem->setFwstatus2(item->getFwStatus(&availability));
                item->pbitem->setAvailability(availability);
            }
            item->computeImage();
            target->items.push_back(item);
        }
        if (!g) {
            if (u->deleteit) {
                // Deleting a group that is not held must not create it.
                corelog::write(QStringLiteral("KLV: group %1 not held, deletion ignored").arg(u->groupid));
                continue;
            }
            corelog::write(QStringLiteral("KLV: new group %1 not found in %2 groups")
                               .arg(u->groupid)
                               .arg(m_groups.size()));
            // Members marked for deletion are dropped first, or the new group would start out with
            // them.
            std::erase_if(u->items, [](const PresenceItemPtr& x) { return x->deleteit2; });
            m_groups.push_back(u);
        }
    }
    // The size alone would miss a rename, or a deletion and an addition in the same update; resort
    // covers both.
    if (resort || m_groups.size() != before)
        sortGroups(nullptr, myGroupId);
    return m_groups.size() != before;
}
