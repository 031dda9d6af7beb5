// CSV files the user imports (conference participants, contacts). Read or refused with a reason; a record
// never holds more text than the file.
#include "app/windows/CsvReader.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray text(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const csvreader::Result r = csvreader::parse(text);
    qsizetype total = 0;
    for (const QStringList& record : r.records) {
        if (record.isEmpty()) {
            fuzz::fail("a record without fields");
        }
        for (const QString& field : record) {
            total += field.size();
        }
    }
    if (total > text.size()) {
        fuzz::fail("%lld characters read from %zu bytes", static_cast<long long>(total), size);
    }
    return 0;
}
