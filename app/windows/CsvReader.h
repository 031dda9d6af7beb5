// Reads CSV text (RFC 4180 quoting through libcsv): quoted fields keep their commas, quotes and line breaks;
// blank lines give no record. Each record is its list of fields, as read (not trimmed).
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <vector>

namespace csvreader {

struct Result {
    std::vector<QStringList> records;
    QString error;  // empty when the text was read
};

// How the reader grows a field's buffer (std::realloc unless told); a test counts the calls.
using Grow = void* (*)(void*, size_t);

// UTF-8 text; a leading byte-order mark is skipped. However long a field, its buffer grows a bounded number
// of times.
Result parse(const QByteArray& text, Grow grow = nullptr);

}  // namespace csvreader
