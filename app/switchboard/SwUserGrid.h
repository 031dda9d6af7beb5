// The extensions grid's data: which presence items become cells (visible bridges and groups, registered or
// all extensions, one header per group with headers on, de-duplicated without), their sort, and the order
// that makes a row-filled grid read down its columns.
//
// Main thread only; the items are the bridges map's records.
#pragma once

#include "app/model/NSBridge.h"
#include "app/model/PresenceGroup.h"
#include "app/model/PresenceItem.h"

#include <vector>

struct SwitchboardLists;

namespace swgrid {

struct Options {
    bool showUnregistered = false;
    bool groupHeaders = true;
    int sortBy = 0;  // 0 extension, 1 first-last, 2 last-first
};

std::vector<PresenceItemPtr> buildCells(std::vector<BridgePtr> bridges, const SwitchboardLists* lists,
                                        const Options& options);

// Items in reading order rearranged so that a grid of `columns` filled row by row reads down the columns.
template <class T>
std::vector<T> reorderGrid(const std::vector<T>& items, size_t columns) {
    if (columns == 0)
        return items;
    std::vector<T> out(items.size());
    size_t next = 0;
    for (size_t c = 0; c < columns && next < items.size(); ++c)
        for (size_t pos = c; pos < items.size() && next < items.size(); pos += columns)
            out[pos] = items[next++];
    return out;
}

}  // namespace swgrid
