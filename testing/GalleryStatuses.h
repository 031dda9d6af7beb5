// Presence members that hold every status a person can show (the five forwarding profiles, do not disturb,
// in a call, offline), for the gallery states whose lists draw status pictures. Their pictures come from the
// forwarding-profile manager as the program's do. Header only; main thread.
#pragma once

#include "app/model/ContactPhonebookItem.h"
#include "app/model/NSBridge.h"
#include "app/model/PresenceGroup.h"
#include "app/model/PresenceItem.h"
#include "app/model/SwitchboardBridge.h"

#include <QString>
#include <array>

namespace gallery {

struct StatusSample {
    const char* first;
    const char* last;
    const char* profile;  // the internal name of the member's forwarding profile
    const char* shown;    // the profile's own name, shown for the custom ones
    bool registered = true;
    bool busy = false;
    bool dnd = false;
};

inline constexpr std::array<StatusSample, 8> kStatusSamples{{
    {"Ann", "Lee", "Available", "Available"},
    {"Bob", "Stone", "Away", "Away"},
    {"Cid", "Ames", "Out of office", "Out of office"},
    {"Dee", "Park", "Custom 1", "Lunch"},
    {"Eve", "Moreau", "Custom 2", "Holiday"},
    {"Finn", "Sand", "Available", "Available", true, false, true},
    {"Gil", "Tan", "Available", "Available", true, true, false},
    {"Hana", "Uhl", "Available", "Available", false, false, false},
}};

// A group of `bridge` with one member per status, extensions from `firstExtension` up and contact ids from
// `firstId` up.
inline PresenceGroupPtr statusGroup(const BridgePtr& bridge, int id, const QString& name, int firstExtension,
                                    int firstId) {
    auto group = PresenceGroup::create();
    group->groupid = id;
    group->name = name;
    group->bridgeId = bridge->m_vex;
    group->bridge = bridge;
    group->header->group = group;
    int n = 0;
    for (const StatusSample& s : kStatusSamples) {
        auto c = ContactPhonebookItem::create();
        c->contactid = firstId + n;
        c->kelvoid = firstId + n;
        c->firstname = QString::fromLatin1(s.first);
        c->lastname = QString::fromLatin1(s.last);
        c->bIsCompanyExtension = true;
        c->setExtension(QString::number(firstExtension + n));
        c->setBridge(bridge);
        auto item = std::make_shared<PresenceItem>();
        item->pbitem = c;
        item->contactid = c->contactid;
        item->group = group;
        item->bRegistered = s.registered;
        item->bBusy = s.busy;
        item->bDND = s.dnd;
        item->currentProfileInternalName = QString::fromLatin1(s.profile);
        item->fwcurprofile = QString::fromLatin1(s.shown);
        item->computeImage();
        group->items.push_back(item);
        ++n;
    }
    bridge->m_groups.push_back(group);
    return group;
}

// Lists `bridge` and its groups as the switchboard's active ones, which the lists show.
inline void listBridge(SwitchboardLists& lists, const BridgePtr& bridge) {
    auto entry = std::make_shared<SwitchboardBridge>();
    entry->m_vex = bridge->m_vex;
    entry->m_name = bridge->m_name;
    for (const auto& g : bridge->m_groups) {
        auto sg = std::make_shared<SwitchboardGroup>();
        sg->m_groupid = g->groupid;
        sg->m_name = g->name;
        entry->m_groups.push_back(sg);
    }
    lists.m_swBridgesActive = {entry};
    lists.m_swBridges = lists.m_swBridgesActive;
}

}  // namespace gallery
