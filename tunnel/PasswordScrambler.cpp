/*
 * Packs a 32-bit hash into a bit pattern and reads it back. The encoder mixes the hash with a
 * random byte r and a check byte x, then scatters the bits by one of eight layouts, s. The decoder
 * first checks the fixed marks, recovers s, and only then can locate v, x and r. Both sides must
 * use the same tables and marks, and 0 is the decoder's answer for a rejected proof.
 */
#include "tunnel/PasswordScrambler.h"

#include <bit>
#include <cstdlib>

#include "tunnel/ScramblerTables.h"

namespace tunnel {

uint32_t resipData::hash(const uint8_t* bytes, size_t n) {
    const uint8_t* t = randomPermutation;
    // Four chains walk the same table from different starting entries. Empty input returns those
    // four entries packed together.
    uint8_t h0 = t[0], h1 = t[1], h2 = t[2], h3 = t[3];
    for (size_t i = 0; i < n; ++i) {
        uint8_t x = bytes[i];
        h0 = t[h0 ^ x];
        h1 = t[h1 ^ x];
        h2 = t[h2 ^ x];
        h3 = t[h3 ^ x];
    }
    return (uint32_t(h0) << 24) | (uint32_t(h1) << 16) | (uint32_t(h2) << 8) | uint32_t(h3);
}

uint32_t resipData::hash() const {
    return hash(reinterpret_cast<const uint8_t*>(m_text.data()), m_text.size());
}

namespace {

void setBit(PasswordProof& proof, unsigned pos) {
    // Position 37 is bit 5 of word 1. Bits are only ever set, so the encoder must write the marker
    // words first.
    proof.word[pos / 32] |= 1u << (pos % 32);
}

bool getBit(const PasswordProof& proof, unsigned pos) {
    return (proof.word[pos / 32] >> (pos % 32)) & 1u;
}

uint32_t keyWord(uint8_t r, uint8_t x) {
    // XOR with the same word undoes itself, which is how the decoder gets the hash back. For r =
    // 0x12 and x = 0x34 it is 0x12343412.
    return (uint32_t(r) << 24) | (uint32_t(x) << 16) | (uint32_t(x) << 8) | uint32_t(r);
}

}  // namespace

void EncodePassword(PasswordProof& proof, uint32_t hash, int (*randomSource)()) {
    if (!randomSource)
        randomSource = &std::rand;
    const ScramblerMarks& m = kScramblerMarks;
    proof.word[0] = static_cast<uint32_t>(m.markerPattern);
    proof.word[1] = static_cast<uint32_t>(m.markerPattern >> 32);

    // The source is called twice, first for r and then for s; a replacement must supply values in
    // that order.
    uint8_t r = static_cast<uint8_t>((static_cast<unsigned>(randomSource()) >> 2) & 0xFF);
    // The upper five bits count the hash's ones, the lower three those of r. A hash of 0xF with r
    // = 7 gives 4 * 8 + 3 = 35.
    uint8_t x = static_cast<uint8_t>((std::popcount(hash) % 32) * 8 + std::popcount(unsigned(r)) % 8);
    uint32_t v = hash ^ keyWord(r, x) ^ m.mask;
    unsigned s = (static_cast<unsigned>(randomSource()) >> 4) & 7;

    for (unsigned j = 0; j < 32; ++j) {
        // Each layout owns 32 consecutive table entries, so s = 5 starts at 160. Bits are taken
        // from the highest down.
        if ((v >> (31 - j)) & 1u)
            setBit(proof, sHashBitOrder[32 * s + j]);
    }
    for (unsigned j = 0; j < 8; ++j) {
        if ((x >> (7 - j)) & 1u)
            setBit(proof, sXorBitOrder[8 * s + j]);
        if ((r >> (7 - j)) & 1u)
            setBit(proof, sRandBitOrder[8 * s + j]);
    }
    // Each bit of s sets exactly one of its two marks. For s = 5 these are entries 1, 0 and 1, and
    // the parity bit stays clear because two bits are set.
    for (unsigned b = 0; b < 3; ++b)
        setBit(proof, m.variantMark[b][(s >> b) & 1u]);
    if (std::popcount(s) % 2)
        setBit(proof, m.parityBit);
}

uint32_t DecodePassword(const PasswordProof& proof) {
    const ScramblerMarks& m = kScramblerMarks;
    for (unsigned pos = 0; pos < 64; ++pos) {
        if (((m.markerPattern >> pos) & 1u) && !getBit(proof, pos))
            return 0;
    }
    for (uint8_t pos : m.markerClear) {
        if (getBit(proof, pos))
            return 0;
    }
    unsigned s = 0;
    for (unsigned b = 0; b < 3; ++b) {
        bool zero = getBit(proof, m.variantMark[b][0]);
        bool one = getBit(proof, m.variantMark[b][1]);
        // Both marks set or both clear cannot come from one layout number.
        if (zero == one)
            return 0;
        if (one)
            s |= 1u << b;
    }
    if (getBit(proof, m.parityBit) != (std::popcount(s) % 2 == 1))
        return 0;

    uint32_t v = 0;
    for (unsigned j = 0; j < 32; ++j) {
        if (getBit(proof, sHashBitOrder[32 * s + j]))
            v |= 1u << (31 - j);
    }
    uint8_t x = 0, r = 0;
    for (unsigned j = 0; j < 8; ++j) {
        if (getBit(proof, sXorBitOrder[8 * s + j]))
            x |= uint8_t(1u << (7 - j));
        if (getBit(proof, sRandBitOrder[8 * s + j]))
            r |= uint8_t(1u << (7 - j));
    }
    // Checks r against the low bits of x; the upper bits can be checked only after the hash is
    // recovered.
    if (std::popcount(unsigned(r)) % 8 != x % 8)
        return 0;
    uint32_t hash = v ^ keyWord(r, x) ^ m.mask;
    if (static_cast<unsigned>(std::popcount(hash) % 32) != static_cast<unsigned>(x / 8))
        return 0;
    return hash;
}

}  // namespace tunnel
