// One batch of recents entries handed to the recents tab.
#pragma once

#include "app/model/CallHistoryItem.h"

#include <vector>

class UICallHistoryChunk {
public:
    std::vector<CallHistoryItemPtr> m_records;
    int32_t m_mtCookie = 0;
    int32_t m_operation = 0;  // 0 first batch of a new list, 2 append, 3 merge
    bool m_bLast = false;
};
