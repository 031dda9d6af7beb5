// What the harnesses share: a failed property aborts with a message (libFuzzer then keeps the input as a
// crash), and the input's bytes as the parsers' own types. Header only, included by each harness.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace fuzz {

[[noreturn]] inline void fail(const char* format, ...) __attribute__((format(printf, 1, 2)));
inline void fail(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::fputs("fuzz property failed: ", stderr);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
    va_end(args);
    std::abort();
}

inline std::string_view text(const uint8_t* data, size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// Whether `s` holds a C0 control character or DEL.
inline bool hasControl(std::string_view s) {
    for (unsigned char c : s) {
        if (c < 0x20 || c == 0x7f) {
            return true;
        }
    }
    return false;
}

// Splits off the first byte as a selector (0 for an empty input).
inline uint8_t takeByte(const uint8_t*& data, size_t& size) {
    if (size == 0) {
        return 0;
    }
    const uint8_t b = *data;
    ++data;
    --size;
    return b;
}

}  // namespace fuzz
