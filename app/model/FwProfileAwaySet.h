// The away rule for internal or for external callers.
#pragma once

#include "app/model/FwProfileDest.h"

class FwProfileAwaySet {
public:
    FwProfileDestPtr m_destination;
    std::optional<bool> m_bSendToVMOO;
};
