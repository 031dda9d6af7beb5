// One forwarding destination of a profile rule.
#pragma once

#include <QString>
#include <cstdint>
#include <memory>
#include <optional>

class FwProfileDest {
public:
    // A destination whose number is the own extension while an API session exists.
    static std::shared_ptr<FwProfileDest> create();

    std::optional<int32_t> m_type;  // ForwardDestinationType 0..5
    QString m_number;
    bool m_bDoNotForward = false;
    int32_t m_tag = -1;  // ForwardToTag
};
using FwProfileDestPtr = std::shared_ptr<FwProfileDest>;
