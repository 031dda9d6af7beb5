// Configuration of a line set: alternative line configurations acting as one line.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/LineCfg.h"

namespace VCE {

struct LineSetCfg {
    std::vector<LineCfg> lines;  // tried in order
    int32_t maxAttempts = 3;     // below 1: no limit
    int32_t retryDelayMs = 10000;
    bool pairFlag = true;  // merge two configurations that differ only in per-device settings

    bool operator==(const LineSetCfg&) const = default;
};

}  // namespace VCE
