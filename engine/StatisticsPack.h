// The raw counters of one media stream of a SIP call, as GetPjsipStatistics hands them out: the
// stream's RTCP-based send and receive counters, room the engine leaves zero, and the jitter buffer's state.
#pragma once

#include <cstdint>

#include "stack/media/JitterBuffer.h"
#include "stack/media/MediaStream.h"

namespace _qor::pjvce::pj {

struct StatisticsPack {
    qp::stack::media::StreamStat stat{};
    uint64_t reserved[8] = {};
    qp::stack::media::JitterBufferState jbuf{};
};

}  // namespace _qor::pjvce::pj
