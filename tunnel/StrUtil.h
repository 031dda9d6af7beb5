// Small string helpers of the tunnel library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tunnel::strutil {

// printf-style; the text is cut at 8911 characters.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Removes leading and trailing bytes 0 to 32.
void trim(std::string& s);
// First occurrence of pattern lying wholly within the first max bytes of text, stopping at a 0 byte.
const char* strnstr2(const char* text, const char* pattern, size_t max);

}  // namespace tunnel::strutil

namespace tunnel {
// The four characters of a payload tag.
std::string printPacketType(uint32_t type);
}  // namespace tunnel
