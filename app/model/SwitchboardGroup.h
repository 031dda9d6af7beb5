// The switchboard's entry of one presence group.
#pragma once

#include <QString>
#include <cstdint>

class SwitchboardGroup {
public:
    QString m_name;
    int32_t m_groupid = -1;
    bool m_bShow = true;
    bool m_bExpanded = true;
};
