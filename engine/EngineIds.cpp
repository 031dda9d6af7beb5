/*
 * Maps DTMF event indexes to characters and issues process-wide identifiers from one atomic
 * counter.
 */
#include "engine/EngineIds.h"

#include <atomic>
#include <cstdint>
#include <cstdio>

std::string DTMFChar(int index) {
    static const char kChars[] = "0123456789*#ABCD";
    if (index < 0 || index > 15) {
        return "X";
    }
    return std::string(1, kChars[index]);
}

std::string IDGen() {
    static std::atomic<uint32_t> counter{0};
    // fetch_add returns the value before the increment, so the first caller gets 1.
    const uint32_t id = counter.fetch_add(1) + 1;
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08X", id);
    return buf;
}
