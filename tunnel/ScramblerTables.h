// The constants of the password proof. The tunnel server must use exactly these values; they live here
// and nowhere else, and the fake server in testing/ reads them from this header.
#pragma once

#include <cstdint>

namespace tunnel {

extern const uint8_t randomPermutation[256];
extern const uint8_t sHashBitOrder[256];
extern const uint8_t sXorBitOrder[64];
extern const uint8_t sRandBitOrder[64];

struct ScramblerMarks {
    uint64_t markerPattern;     // four bits set in every proof
    uint8_t markerClear[4];     // positions a valid proof leaves clear
    uint8_t variantMark[3][2];  // per variant bit: position set for 0, position set for 1
    uint8_t parityBit;          // set when the variant has an odd number of bits
    uint32_t mask;              // mixed into the scrambled hash
};

extern const ScramblerMarks kScramblerMarks;

}  // namespace tunnel
