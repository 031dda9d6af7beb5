// Property lists, XML and binary (settings, profiles, layouts, the redial list). Whatever reads must write,
// and what we write must read back to the same text: the first write may normalise (a date's milliseconds),
// the second must change nothing.
//
// Cost is a finding too: a list of any shape up to the size cap must be read or refused quickly and in
// little memory, and what is read must keep within the bounds of PListCheck.h. Large structured lists come
// from small inputs: one that starts with 0xFE is a recipe of pieces, each a header byte h, a 16-bit
// little-endian count r and (h & 0x3F) bytes repeated r << (2 * (h >> 6)) times (deep nesting, long arrays,
// many references, entities); the text is cut just past the size cap. Run it with tight limits so that a
// slow or greedy input is kept. Without AddressSanitizer (its allocator is slow on the largest lists read)
// the limits can be those of the program: configure a build-fuzz-cost/ as scripts/fuzz.sh configures
// build-fuzz/, with -fsanitize=undefined in place of address,undefined in the compile and link flags, build
// fuzz/fuzz_plist there, then
//   build-fuzz-cost/fuzz/fuzz_plist -timeout=2 -rss_limit_mb=256 -max_len=4096 CORPUS fuzz/corpus/plist
// Under scripts/fuzz.sh's AddressSanitizer build: -timeout=15 -rss_limit_mb=1024.
#include <QVariant>

#include "app/core/PList.h"
#include "app/core/PListCheck.h"
#include "fuzz/FuzzSupport.h"

namespace {

constexpr qsizetype kPastTheCap = 8 * 1024 * 1024 + 64;

QByteArray expand(const uint8_t* data, size_t size) {
    QByteArray out;
    size_t at = 1;  // past the 0xFE
    while (at + 3 <= size && out.size() < kPastTheCap) {
        const uint8_t h = data[at];
        const quint64 times = quint64(data[at + 1] | data[at + 2] << 8) << (2 * (h >> 6));
        const size_t length = std::min<size_t>(h & 0x3F, size - at - 3);
        const QByteArray piece(reinterpret_cast<const char*>(data + at + 3), qsizetype(length));
        at += 3 + length;
        if (piece.isEmpty())
            continue;
        const quint64 room = quint64(kPastTheCap - out.size()) / quint64(piece.size()) + 1;
        out += piece.repeated(qsizetype(std::min(times, room)));
    }
    return out.left(kPastTheCap);
}

// How deep the deepest value lies, and how many values there are.
void measure(const QVariant& v, int depth, int* deepest, quint64* values) {
    ++*values;
    *deepest = std::max(*deepest, depth);
    if (v.typeId() == QMetaType::QVariantList) {
        for (const QVariant& c : v.toList())
            measure(c, depth + 1, deepest, values);
    } else if (v.typeId() == QMetaType::QVariantMap) {
        for (const QVariant& c : v.toMap())
            measure(c, depth + 1, deepest, values);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes = size > 0 && data[0] == 0xFE ? expand(data, size)
                                                         : QByteArray(reinterpret_cast<const char*>(data),
                                                                      static_cast<qsizetype>(size));
    QVariant value;
    QString error;
    if (!plist::fromXml(bytes, &value, &error)) {
        if (error.isEmpty()) {
            fuzz::fail("refused without a reason");
        }
        return 0;
    }
    int deepest = 0;
    quint64 values = 0;
    measure(value, 0, &deepest, &values);
    if (deepest > plist::check::kMaxDepth || values > plist::check::kMaxNodes) {
        fuzz::fail("read past the bounds: depth %d, %llu values", deepest,
                   static_cast<unsigned long long>(values));
    }
    QByteArray first;
    if (!plist::toXml(value, &first, &error)) {
        // A binary list may hold more than its XML form carries within the size cap (shared objects).
        if (error.contains(QLatin1String("would not read back"))) {
            return 0;
        }
        fuzz::fail("read but not written: %s", qPrintable(error));
    }
    QVariant again;
    if (!plist::fromXml(first, &again, &error)) {
        fuzz::fail("our own text does not read: %s\n%s", qPrintable(error), first.left(4096).constData());
    }
    QByteArray second;
    if (!plist::toXml(again, &second, &error) || second != first) {
        fuzz::fail("writing is not stable:\n%s\n---\n%s", first.left(4096).constData(),
                   second.left(4096).constData());
    }
    return 0;
}
