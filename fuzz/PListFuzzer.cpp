// Property lists, XML and binary (settings, profiles, layouts, the redial list). Whatever reads must write,
// and what we write must read back to the same text: the first write may normalise (a date's milliseconds),
// the second must change nothing.
#include "app/core/PList.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QVariant value;
    QString error;
    if (!plist::fromXml(bytes, &value, &error)) {
        if (error.isEmpty()) {
            fuzz::fail("refused without a reason");
        }
        return 0;
    }
    QByteArray first;
    if (!plist::toXml(value, &first, &error)) {
        fuzz::fail("read but not written: %s", qPrintable(error));
    }
    QVariant again;
    if (!plist::fromXml(first, &again, &error)) {
        fuzz::fail("our own text does not read: %s\n%s", qPrintable(error), first.constData());
    }
    QByteArray second;
    if (!plist::toXml(again, &second, &error) || second != first) {
        fuzz::fail("writing is not stable:\n%s\n---\n%s", first.constData(), second.constData());
    }
    return 0;
}
