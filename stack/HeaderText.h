// Small views over SIP and MIME header text, shared by the readers that look at a message before libre does
// (the UDP guard, the body splitter). Plain functions, no state.
#pragma once

#include <strings.h>

#include <string_view>

namespace qp::stack::headertext {

// Header names, parameter names and tokens compare without regard to case.
inline bool equalNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// Without the blanks (spaces and tabs) at either end.
inline std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
        s.remove_suffix(1);
    }
    return s;
}

}  // namespace qp::stack::headertext
