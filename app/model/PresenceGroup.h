// One presence group of a bridge, with its header row and its members.
#pragma once

#include "app/model/ModelServices.h"

#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

class PresenceGroup;
using PresenceGroupPtr = std::shared_ptr<PresenceGroup>;

class PresenceGroup : public std::enable_shared_from_this<PresenceGroup> {
public:
    // Creates the group together with its header item.
    static PresenceGroupPtr create();

    bool bIsFavorites = false;
    bool deleteit = false;
    int32_t groupid = -1;
    PresenceItemPtr header;
    QString name;
    std::vector<PresenceItemPtr> items;
    QString bridgeId;
    // The bridge owns its groups: a weak back-reference, or the two keep each other alive.
    std::weak_ptr<NSBridge> bridge;

    QString getBridgedName() const;
    void merge(const PresenceGroup& other);
};
