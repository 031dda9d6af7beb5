// The switchboard's per-account entries of a bridge and its groups (shown, expanded), which outlive sessions.
#pragma once

#include "app/model/SwitchboardGroup.h"

#include <QString>
#include <memory>
#include <vector>

class SwitchboardBridge {
public:
    QString m_vex;
    QString m_name;
    bool m_bShow = true;
    std::vector<std::shared_ptr<SwitchboardGroup>> m_groups;
};

// The hub's two lists: every entry of the account, and those whose bridge is in the current map.
struct SwitchboardLists {
    std::vector<std::shared_ptr<SwitchboardBridge>> m_swBridges;
    std::vector<std::shared_ptr<SwitchboardBridge>> m_swBridgesActive;
};
