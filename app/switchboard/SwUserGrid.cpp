/*
 * Picks the presence items that become grid cells and puts them in reading order. Bridges are
 * sorted by name, then filtered by the user's lists, then their groups and items are filtered in
 * turn. With headers on, each group is sorted by itself under its header; without them, the
 * remaining items are sorted as one list.
 */
#include "app/switchboard/SwUserGrid.h"

#include "app/core/Tools.h"
#include "app/model/ContactPhonebookItem.h"
#include "app/model/SwitchboardBridge.h"

#include <algorithm>

namespace swgrid {

namespace {

// An item without a contact has an empty key and so sorts first.
QString sortKey(const PresenceItem& item, int sortBy) {
    if (!item.pbitem)
        return {};
    return sortBy == 1   ? item.pbitem->getSortFirstLast()
           : sortBy == 2 ? item.pbitem->getSortLastFirst()
                         : item.pbitem->getFullExtension();
}

void sortItems(std::vector<PresenceItemPtr>& items, int sortBy) {
    std::stable_sort(
        items.begin(), items.end(), [sortBy](const PresenceItemPtr& a, const PresenceItemPtr& b) {
            return QString::compare(sortKey(*a, sortBy), sortKey(*b, sortBy), Qt::CaseSensitive) < 0;
        });
}

// Items without a contact do not match anything, so they are not dropped as duplicates.
bool sameContact(const PresenceItem& a, const PresenceItem& b) {
    return a.pbitem && b.pbitem && a.pbitem->bridge() == b.pbitem->bridge() &&
           a.pbitem->contactid == b.pbitem->contactid && a.pbitem->kelvoid == b.pbitem->kelvoid;
}

}  // namespace

// The bridges come by value, so sorting them leaves the caller's list alone. Without lists the
// result is empty.
std::vector<PresenceItemPtr> buildCells(std::vector<BridgePtr> bridges, const SwitchboardLists* lists,
                                        const Options& o) {
    std::stable_sort(bridges.begin(), bridges.end(), [](const BridgePtr& a, const BridgePtr& b) {
        return QString::compare(a->getSortName(), b->getSortName(), Qt::CaseSensitive) < 0;
    });
    std::vector<PresenceItemPtr> out;
    for (const BridgePtr& bridge : bridges) {
        if (!bridge || bridge->m_groups.empty() || !lists)
            continue;
        std::shared_ptr<SwitchboardBridge> entry;
        // The search runs to the end, so the last entry with the same m_vex decides. A bridge
        // without an entry is left out.
        for (const auto& e : lists->m_swBridgesActive)
            if (tools::stringEquals(e->m_vex, bridge->m_vex))
                entry = e;
        if (!entry || !entry->m_bShow)
            continue;
        for (const PresenceGroupPtr& group : bridge->m_groups) {
            const auto g = std::find_if(entry->m_groups.begin(), entry->m_groups.end(),
                                        [&](const auto& sg) { return sg->m_groupid == group->groupid; });
            // Unlike a bridge, a group without an entry is shown; only an entry that says so hides
            // it.
            if (g != entry->m_groups.end() && !(*g)->m_bShow)
                continue;
            std::vector<PresenceItemPtr> taken;
            for (const PresenceItemPtr& item : group->items) {
                if (!item || (!o.showUnregistered && !item->isRegistered()))
                    continue;
                // Duplicates are dropped only without headers. With headers, a contact in two
                // groups appears under both.
                if (!o.groupHeaders && std::any_of(out.begin(), out.end(), [&](const PresenceItemPtr& t) {
                        return sameContact(*t, *item);
                    }))
                    continue;
                if (o.groupHeaders)
                    taken.push_back(item);
                else
                    out.push_back(item);
            }
            // A group with nothing left to show gets no header either. Sorting inside the group
            // keeps the groups in their bridge's order.
            if (o.groupHeaders && !taken.empty()) {
                sortItems(taken, o.sortBy);
                out.push_back(group->header);
                out.insert(out.end(), taken.begin(), taken.end());
            }
        }
    }
    // Sorting the whole list mixes the bridges; their order then decides only ties and which
    // duplicate was kept.
    if (!o.groupHeaders)
        sortItems(out, o.sortBy);
    return out;
}

}  // namespace swgrid
