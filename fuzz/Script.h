// Reading a harness's input as a script of small commands, and building large inputs from small ones.
// A harness whose parser reads whole files cannot reach their size limits through libFuzzer's -max_len:
// `expand` turns a short recipe into a file of up to a given size, so a cost that grows with the size (time,
// memory) shows within a run's -timeout and -rss_limit_mb. Header only.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace fuzz {

// Takes bytes off the front of the input; past its end every read answers zeros (or nothing).
class Script {
public:
    Script(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

    bool done() const { return m_at >= m_size; }
    size_t left() const { return m_size - m_at; }
    uint8_t u8() { return done() ? 0 : m_data[m_at++]; }
    uint16_t u16() {
        const uint16_t lo = u8();
        return uint16_t(lo | u8() << 8);
    }
    uint32_t u32() {
        const uint32_t lo = u16();
        return lo | uint32_t(u16()) << 16;
    }
    // Up to `n` bytes (fewer at the end of the input).
    std::string_view bytes(size_t n) {
        n = std::min(n, left());
        const std::string_view out(reinterpret_cast<const char*>(m_data) + m_at, n);
        m_at += n;
        return out;
    }
    // The rest of the input.
    std::string_view rest() { return bytes(left()); }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
};

// A recipe of pieces, each a repeat count (two bytes, little-endian), a length (one byte) and that many
// bytes, written out count times; the text stops at `limit` bytes. A recipe of a few pieces (a header, a line
// repeated 100,000 times, a tail) so makes a large file of the shape the parser expects.
inline std::string expand(Script& script, size_t limit) {
    std::string out;
    while (!script.done() && out.size() < limit) {
        const size_t count = size_t(script.u16()) + 1;
        const std::string_view piece = script.bytes(script.u8());
        if (piece.empty()) {
            continue;
        }
        for (size_t i = 0; i < count && out.size() < limit; ++i) {
            out.append(piece.substr(0, limit - out.size()));
        }
    }
    return out;
}

// The input of a harness that makes a protobuf message larger by repeating its records: a byte of choices,
// how many times the records are to be there (1 plus the product of the next two bytes: 1 to 65,026), and the
// message's encoding in the rest.
struct RepeatedMessage {
    uint8_t choice;
    unsigned times;
    std::string_view encoding;
};

inline RepeatedMessage repeatedMessage(const uint8_t* data, size_t size) {
    Script in(data, size);
    const uint8_t choice = in.u8();
    const unsigned times = 1u + unsigned(in.u8()) * unsigned(in.u8());
    return {choice, times, in.rest()};
}

}  // namespace fuzz
