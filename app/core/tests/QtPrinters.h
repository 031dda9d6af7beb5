// Readable gtest output for Qt values.
#pragma once

#include <QString>
#include <ostream>

inline void PrintTo(const QString& s, std::ostream* os) {
    if (s.isNull()) {
        *os << "(nil)";
    } else {
        *os << '"' << s.toStdString() << '"';
    }
}
