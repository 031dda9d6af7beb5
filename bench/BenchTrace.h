// The SIP messages a call benchmark's stack receives, handed to its pipeline: libre keeps a BYE's transaction
// to itself, so the BYE's 200 is seen on the SIP trace only. (The call layer's own trace handler only watches
// for redirects, which the benchmarks never get.) Header-only; one pipeline of a kind at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "stack/LibreIncludes.h"

namespace benchtrace {

// Pipeline::onReceived(const std::string&) runs on the worker for each message received while `target` is
// set and `received` is the stack's trace handler.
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

}  // namespace benchtrace
