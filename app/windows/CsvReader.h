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

// UTF-8 text; a leading byte-order mark is skipped.
Result parse(const QByteArray& text);

}  // namespace csvreader
