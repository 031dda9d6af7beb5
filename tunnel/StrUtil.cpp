/*
 * Formats, trims and searches text, and turns a packed tag into characters. The functions share no
 * state.
 */
#include "tunnel/StrUtil.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace tunnel::strutil {

std::string format(const char* fmt, ...) {
    if (!fmt)
        return std::string();
    char buffer[8912];
    va_list args;
    va_start(args, fmt);
    int n = std::vsnprintf(buffer, sizeof buffer, fmt, args);
    va_end(args);
    // A formatting error yields an empty string, like a null format.
    if (n < 0)
        return std::string();
    return std::string(buffer);
}

void trim(std::string& s) {
    size_t begin = 0;
    // As signed char, bytes above 127 would be negative and get trimmed.
    while (begin < s.size() && static_cast<unsigned char>(s[begin]) <= 32)
        ++begin;
    size_t end = s.size();
    while (end > begin && static_cast<unsigned char>(s[end - 1]) <= 32)
        --end;
    s = s.substr(begin, end - begin);
}

const char* strnstr2(const char* text, const char* pattern, size_t max) {
    size_t plen = std::strlen(pattern);
    if (plen == 0)
        return text;
    // The bound keeps the whole match within max; an empty pattern has already matched at the
    // start.
    for (size_t i = 0; i + plen <= max && text[i] != '\0'; ++i) {
        size_t j = 0;
        while (j < plen && text[i + j] == pattern[j])
            ++j;
        if (j == plen)
            return text + i;
    }
    return nullptr;
}

}  // namespace tunnel::strutil

namespace tunnel {
std::string printPacketType(uint32_t type) {
    char text[5];
    // Lowest byte first: 0x30505452 gives "RTP0".
    for (int i = 0; i < 4; ++i)
        text[i] = static_cast<char>((type >> (8 * i)) & 0xFF);
    text[4] = '\0';
    return std::string(text, 4);
}
}  // namespace tunnel
