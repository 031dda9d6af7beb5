// The SIP call's extension of ICall: the stack's raw per-stream counters.
#pragma once

#include <vector>

#include "engine/ICall.h"

namespace _qor::pjvce {

namespace pj {
struct StatisticsPack;  // defined with the call statistics
}  // namespace pj

class IPjsipCall : public ICall {
public:
    virtual std::vector<pj::StatisticsPack> GetPjsipStatistics() = 0;
};

}  // namespace _qor::pjvce
