// Translation tables in the `"key" = "value";` format, with /* */ and // comments, backslash escapes
// (\" \\ \n \t \r \' \Uhhhh \uhhhh), UTF-8 or UTF-16 text (a byte-order mark selects UTF-16).
#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

namespace strings {

using Table = QHash<QString, QString>;

// Parses a whole file's bytes. A later duplicate key replaces an earlier one. On a syntax error answers
// false and names the line in `error`; `out` is left untouched then.
bool parse(const QByteArray& bytes, Table* out, QString* error = nullptr);

bool readFile(const QString& path, Table* out, QString* error = nullptr);

}  // namespace strings
