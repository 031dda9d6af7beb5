// The rules of an away-type profile.
#pragma once

#include "app/model/FwProfileAwaySet.h"

class FwProfileAway {
public:
    std::shared_ptr<FwProfileAwaySet> m_internal;
    std::shared_ptr<FwProfileAwaySet> m_external;
};
