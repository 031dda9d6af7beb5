// The rules of an available-type profile.
#pragma once

#include "app/model/FwProfileAvBusy.h"
#include "app/model/FwProfileAvNoAnswer.h"

class FwProfileAvailable {
public:
    std::shared_ptr<FwProfileAvNoAnswer> m_noAnswer;
    std::shared_ptr<FwProfileAvBusy> m_busy;
    // Unset is not false: the profile merge copies a flag only when it holds a value.
    std::optional<bool> m_bRingMyMobile;
    std::optional<bool> m_bAcceptMultipleCalls;
};
