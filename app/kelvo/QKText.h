// The schema's UTF-8 strings as QString where an absent value must stay distinguishable from an empty one.
#pragma once

#include <QString>
#include <string>

// A null QString for an empty string, else its UTF-8 text.
inline QString textOrNull(const std::string& s) {
    return s.empty() ? QString() : QString::fromStdString(s);
}
