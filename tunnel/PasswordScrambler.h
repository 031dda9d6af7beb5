// The password proof of the first packet: a Pearson hash of the password, mixed with random bits and
// scattered over 64 bits by one of eight bit orders.
#pragma once

#include <cstdint>
#include <string>

namespace tunnel {

class resipData {
public:
    explicit resipData(const char* text) : m_text(text ? text : "") {}
    uint32_t hash() const;
    static uint32_t hash(const uint8_t* bytes, size_t n);

private:
    std::string m_text;
};

struct PasswordProof {
    uint32_t word[2] = {0, 0};
};

// randomSource draws like rand(); tests pass a fixed one.
void EncodePassword(PasswordProof& proof, uint32_t hash, int (*randomSource)() = nullptr);
// The hash, or 0 for a proof that is not well formed.
uint32_t DecodePassword(const PasswordProof& proof);

}  // namespace tunnel
