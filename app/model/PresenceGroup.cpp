/*
 * Builds a presence group with its header row, qualifies its name with a remote bridge's name, and
 * takes over a changed name.
 */
#include "app/model/PresenceGroup.h"

#include "app/model/NSBridge.h"
#include "app/model/PresenceItem.h"

PresenceGroupPtr PresenceGroup::create() {
    auto g = std::make_shared<PresenceGroup>();
    g->header = std::make_shared<PresenceItem>();
    g->header->bIsGroupHeader = true;
    // The header's reference is weak, so group and header do not keep each other alive.
    g->header->group = g;
    return g;
}

QString PresenceGroup::getBridgedName() const {
    const BridgePtr b = bridge.lock();
    if (b && !b->m_bLocal) {
        return name + QLatin1Char('@') + b->m_name;
    }
    return name;
}

void PresenceGroup::merge(const PresenceGroup& other) {
    if (!other.name.isNull()) {
        // A null name means no change; an empty one clears the name to null.
        name = other.name.isEmpty() ? QString() : other.name;
    }
}
