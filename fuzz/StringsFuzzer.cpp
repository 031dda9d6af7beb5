// Translation tables (Localizable.strings of each language folder, which a user or a package may replace):
// `"key" = "value";` lines with comments, escapes and UTF-8 or UTF-16 text. The first byte's lowest three
// bits pick the input's shape: the file's bytes as they are, or (all three set) a recipe (fuzz/Script.h) that
// builds a file of up to the reader's 16 MiB limit, so a cost that grows with the size is found. Large files
// are slow to try: most tries are small ones.
//
// A table that reads is written back in the format (every key and value quoted, quotes and backslashes
// escaped) and must read back the same.
#include <QByteArray>
#include <QString>

#include "app/core/StringsFile.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/Script.h"

namespace {

constexpr size_t kLargestFile = 16 * 1024 * 1024;

QString quoted(const QString& s) {
    QString out = QStringLiteral("\"");
    for (const QChar c : s) {
        if (c == u'"' || c == u'\\') {
            out.append(u'\\');
        }
        out.append(c);
    }
    out.append(u'"');
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Script in(data, size);
    QByteArray bytes;
    if ((in.u8() & 7) == 7) {
        const std::string built = fuzz::expand(in, kLargestFile);
        bytes = QByteArray(built.data(), qsizetype(built.size()));
    } else {
        const std::string_view rest = in.rest();
        bytes = QByteArray(rest.data(), qsizetype(rest.size()));
    }
    strings::Table table;
    QString error;
    if (!strings::parse(bytes, &table, &error)) {
        if (error.isEmpty()) {
            fuzz::fail("refused without a reason");
        }
        return 0;
    }
    QString text;
    for (auto it = table.cbegin(); it != table.cend(); ++it) {
        if (!it.key().isValidUtf16() || !it.value().isValidUtf16()) {
            return 0;  // a lone surrogate from a \u escape has no UTF-8 to write it in
        }
        text += quoted(it.key()) + QStringLiteral(" = ") + quoted(it.value()) + QStringLiteral(";\n");
    }
    strings::Table again;
    if (!strings::parse(text.toUtf8(), &again, &error)) {
        fuzz::fail("our own table refused: %s", qPrintable(error));
    }
    if (again != table) {
        fuzz::fail("a table of %lld entries reads back as %lld", static_cast<long long>(table.size()),
                   static_cast<long long>(again.size()));
    }
    return 0;
}
