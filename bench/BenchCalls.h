// What the two call benchmarks (the stack's and the engine's) share: their settings from the environment, and
// the SIP messages their stack receives handed to their pipeline. Header-only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "stack/LibreIncludes.h"

namespace benchcalls {

// QP_BENCH_CALLS sets the number of calls (a fixed count for callgrind: two counts apart give the cost of
// one call without the start-up).
inline int callCount() {
    const char* v = std::getenv("QP_BENCH_CALLS");
    return v && std::atoi(v) > 0 ? std::atoi(v) : 1000;
}

// QP_BENCH_LOG_LEVEL: the stack log's level, `fallback` when unset.
inline int logLevel(int fallback) {
    const char* v = std::getenv("QP_BENCH_LOG_LEVEL");
    return v ? std::atoi(v) : fallback;
}

// QP_BENCH_NO_SIPP=1 leaves out SIPp's own run.
inline bool withSipp() {
    const char* v = std::getenv("QP_BENCH_NO_SIPP");
    return !(v && *v == '1');
}

// libre keeps a BYE's transaction to itself, so the BYE's 200 is seen on the SIP trace only. (The call
// layer's own trace handler only watches for redirects, which the benchmarks never get.) One pipeline of a
// kind at a time. Pipeline::onReceived(const std::string&) runs on the worker for each message received while
// `target` is set and `received` is the stack's trace handler.
template <class Pipeline>
struct ReceivedBy {
    static inline Pipeline* target = nullptr;

    static void received(bool tx, enum sip_transp, const struct sa*, const struct sa*, const uint8_t* pkt,
                         size_t len, void*) {
        if (!tx && target) {
            target->onReceived(std::string(reinterpret_cast<const char*>(pkt), len));
        }
    }
};

}  // namespace benchcalls
