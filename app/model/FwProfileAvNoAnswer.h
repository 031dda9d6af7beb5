// What happens to an unanswered call while available.
#pragma once

#include "app/model/FwProfileDest.h"

class FwProfileAvNoAnswer {
public:
    std::optional<int32_t> m_timeout;
    FwProfileDestPtr m_internal;
    FwProfileDestPtr m_external;
};
