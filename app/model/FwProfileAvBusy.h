// What happens to a call while the user is busy (also the not-registered rule).
#pragma once

#include "app/model/FwProfileDest.h"

class FwProfileAvBusy {
public:
    FwProfileDestPtr m_internal;
    FwProfileDestPtr m_external;
};
