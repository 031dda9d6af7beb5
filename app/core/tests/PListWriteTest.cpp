// The property-list writer and binary reader against libplist's: the same bytes written, the same trees read,
// whatever the keys.
#include "app/core/PList.h"
#include "app/core/PListCheck.h"
#include "app/core/PListReference.h"
#include "app/core/PListWrite.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QHash>
#include <QStringList>
#include <QTimeZone>
#include <cmath>
#include <limits>

#include "app/core/tests/PListSaveShapes.h"
#include "app/core/tests/PListShapes.h"

namespace plistwritetest {

using namespace plistshapes;

// A file that cannot be opened gives the same empty array as an empty file, so a missing fixture
// raises no error here. The tests notice it through their minimum counts.
QByteArray fileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QDateTime utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), QTimeZone::utc());
}

// `levels` arrays around `inner`.
QVariant nested(QVariant inner, int levels) {
    // Both elements share one implicitly shared list, so memory grows with the number of levels
    // while the written tree doubles at each one: 10 levels around one value write it 1024 times.
    for (int i = 0; i < levels; ++i)
        inner = QVariantList{inner, inner};
    return inner;
}

// Every file of the fixtures and of the property-list fuzz corpora that reads.
QList<QPair<QString, QByteArray>> fixtureFiles() {
    QList<QPair<QString, QByteArray>> out;
    const QString root = QStringLiteral(QP_SOURCE_DIR "/");
    out.append({"alice.macprof", fileBytes(root + "app/accounts/tests/fixtures/alice.macprof")});
    // A directory that does not exist lists no names, and the loop then adds nothing.
    for (const QString& dir : {QStringLiteral("fuzz/corpus/plist"), QStringLiteral("fuzz/corpus/plist_xml")})
        for (const QString& name : QDir(root + dir).entryList(QDir::Files))
            out.append({dir + "/" + name, fileBytes(root + dir + "/" + name)});
    return out;
}

}  // namespace plistwritetest

using namespace plistwritetest;

// What libplist wrote for a tree is what we write, byte for byte: the trees of every fixture and corpus file
// that reads, and a table of the corners of each type.
TEST(PListWrite, TextIsTheLibrarysByteForByte) {
    QList<QPair<QString, QVariant>> trees;
    for (const auto& [name, bytes] : fixtureFiles()) {
        QVariant tree;
        // Files that do not parse are left out, since there is no tree to compare.
        if (plist::fromXml(bytes, &tree))
            trees.append({name, tree});
    }
    // Without this floor, a wrong source root would leave only the hand-made trees and the test
    // would still pass.
    ASSERT_GE(trees.size(), 20);
    // The three "dup" keys are distinct in the map but equal as C strings, which end at the NUL
    // and are how libplist takes dictionary keys. Byte arrays that hold a NUL need their explicit
    // length, or the constructor would stop there. The largest unsigned value does not fit a
    // signed 64-bit integer, so signedness has to survive the writing.
    const QVariantMap corners{
        {"escapes", QStringLiteral("a&b<c>d\"e'f\r\n\t\x01]]>&amp;")},
        {"", QString()},
        {"key <&>", QStringLiteral("text")},
        {"nul", QStringLiteral("before") + QChar(0) + QStringLiteral("after")},
        {QStringLiteral("dup") + QChar(0) + "1", 1},
        {QStringLiteral("dup") + QChar(0) + "2", 2},
        {"dup", 0},
        {"unicode", QString::fromUtf8("Zo\xC3\xAB \xE2\x82\xAC \xF0\x9F\x98\x80")},
        {"ints", QVariantList{0, -1, qlonglong(-5), std::numeric_limits<qlonglong>::min(),
                              std::numeric_limits<qlonglong>::max(), std::numeric_limits<qulonglong>::max(),
                              quint32(4000000000u), short(-3), ushort(65535)}},
        {"reals",
         QVariantList{0.0, -0.0, 1.5, -2.0, 0.1, 1e300, 1e-320, 123456789.0, -1.0 / 3,
                      std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                      -std::numeric_limits<double>::infinity(), 0.25f}},
        {"dates",
         QVariantList{utc(2001, 1, 1), utc(2026, 12, 14, 6, 30, 15), utc(2000, 12, 31, 23, 59, 59, 500),
                      utc(1, 1, 1), utc(999, 6, 30, 12), utc(9999, 12, 31, 23, 59, 59, 999),
                      utc(1970, 1, 1, 0, 0, 0, 1), utc(2038, 1, 19, 3, 14, 8)}},
        {"data", QVariantList{QByteArray(), QByteArray("\x00\x01\xfe\xff", 4), QByteArray(200, 'x')}},
        {"deep data", nested(QByteArray(70, 'y'), 10)},
        {"empties", QVariantList{QVariantMap(), QVariantList(), QString(), QStringList()}},
        {"bools", QVariantList{true, false}},
        {"string list", QStringList{"a", "b"}},
        {"hash", QVariantHash{{"z", 1}, {"a", 2}}},
    };
    trees.append({"corners", corners});
    trees.append({"a bare string", QStringLiteral("alone")});
    trees.append({"an empty dictionary", QVariantMap()});
    for (const auto& [name, tree] : trees) {
        QByteArray ours, library;
        QString error;
        // A tree that either side fails to write ends the test, as there would be nothing to
        // compare. Differing bytes are only recorded, so one run names each tree that differs.
        ASSERT_TRUE(plist::writer::toXml(tree, &ours, &error))
            << name.toStdString() << ": " << error.toStdString();
        ASSERT_TRUE(plist::reference::toLibraryXml(tree, &library, &error)) << name.toStdString();
        EXPECT_EQ(ours, library) << name.toStdString();
    }
}

// What the library refused to write is refused, for the same reason.
TEST(PListWrite, RefusedAsTheLibraryRefused) {
    // In order: a type with no property-list form, an invalid variant, a year of five digits, a
    // null date, and arrays nested one level past the limit. The year 9999 is among the accepted
    // corners above, so the two tests together pin the last year that can be written.
    const QVariant refused[] = {
        QVariantMap{{"point", QPointF(1, 2)}},     QVariantList{QVariant()},
        QVariantMap{{"when", utc(10000, 1, 1)}},   QVariantMap{{"when", QDateTime()}},
        nested(true, plist::check::kMaxDepth + 1),
    };
    for (const QVariant& v : refused) {
        QByteArray ours, library;
        QString ourError, libraryError;
        EXPECT_FALSE(plist::writer::toXml(v, &ours, &ourError));
        EXPECT_FALSE(plist::reference::toLibraryXml(v, &library, &libraryError));
        EXPECT_EQ(ourError, libraryError);
    }
}

// Keys sharing one bucket of the library's hash, in XML and binary lists, read and write back equal (and the
// binary ones read as the library read them).
TEST(PListWrite, CollidingKeysRoundTripEqual) {
    struct Case {
        const char* name;
        int count;
        int length;
        bool colliding;
    } cases[] = {
        {"colliding, short keys", 4096, 8, true},
        {"colliding, long keys", 2048, 478, true},
        {"distinct keys", 4096, 8, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QList<QByteArray> keys = plistsaveshapes::keys(c.count, c.length, c.colliding);
        ASSERT_EQ(keys.size(), c.count);
        const QVariantMap tree = plistsaveshapes::dictOf(keys);
        // A map drops repeated keys, so an equal size proves that the keys are all different,
        // which the binary list built from them below relies on.
        ASSERT_EQ(tree.size(), c.count);

        QByteArray xml;
        QString error;
        ASSERT_TRUE(plist::toXml(tree, &xml, &error)) << error.toStdString();
        QVariant back;
        ASSERT_TRUE(plist::fromXml(xml, &back, &error)) << error.toStdString();
        EXPECT_EQ(back.toMap(), tree);

        // The binary list is built straight from the keys, not from the tree, and must still read
        // as that tree. The same fromXml call takes both formats.
        const QByteArray bin = plistsaveshapes::binaryDictOf(keys);
        QVariant fromBinary, fromLibrary;
        ASSERT_TRUE(plist::fromXml(bin, &fromBinary, &error)) << error.toStdString();
        EXPECT_EQ(fromBinary.toMap(), tree);
        // Filling one bucket with n keys can take about n * n / 2 comparisons: some 2 million for
        // 2048 keys, 8 million for 4096. The library therefore reads the second and third rows,
        // and the first is checked against the tree alone.
        if (c.count <= 2048 || !c.colliding) {
            ASSERT_TRUE(plist::reference::fromLibraryBinary(bin, &fromLibrary, &error));
            EXPECT_EQ(fromLibrary, fromBinary);
        }
    }
}

// Binary lists of every kind of object read as the library read them.
TEST(PListWrite, BinaryListsReadAsTheLibraryReadThem) {
    QList<QPair<QString, QByteArray>> lists;
    // The check returns an empty string for a list it accepts. Corpus files it turns down are left
    // out, because the loop below requires both readers to succeed.
    for (const auto& [name, bytes] : fixtureFiles())
        if (bytes.startsWith("bplist") && plist::check::binary(bytes).isEmpty())
            lists.append({name, bytes});
    const auto be = [](quint64 v, int n) { return bigEndian(v, n); };
    // Binary lists store numbers with the high byte first, so the bytes are reversed, which
    // presumes a little-endian host. The value counts seconds from the start of 2001: -12345.678
    // is 2000-12-31 20:34:14.322 UTC, a date before the epoch with a fraction.
    QByteArray dateBits(8, '\0');
    const double seconds = -12345.678;
    memcpy(dateBits.data(), &seconds, 8);
    std::reverse(dateBits.begin(), dateBits.end());
    QByteArray floatBits(4, '\0');
    // 1.25 is exact in single precision, so widening it to a double adds no rounding to the
    // comparison.
    const float f = 1.25f;
    memcpy(floatBits.data(), &f, 4);
    std::reverse(floatBits.begin(), floatBits.end());
    // The first object is an array whose twelve one-byte references, 1 to 12, name the objects
    // after it by position. Adding an object means adding a reference and raising the count. The
    // last object refers back to objects 1 and 2.
    lists.append({"every kind",
                  bplist({"\xaf\x10\x0c" + be(1, 1) + be(2, 1) + be(3, 1) + be(4, 1) + be(5, 1) + be(6, 1) +
                              be(7, 1) + be(8, 1) + be(9, 1) + be(10, 1) + be(11, 1) + be(12, 1),
                          "\x08", "\x09", "\x10\x7f", "\x11\xff\xfe", "\x13" + be(quint64(-7), 8),
                          "\x14" + be(1, 8) + be(42, 8), "\x22" + floatBits, "\x33" + dateBits,
                          QByteArray("\x43\x00\x01\x02", 4), QByteArray("\x63\x00\x41\xd8\x3d\xde\x00", 7),
                          "\x81\x01\x02", "\xc2" + be(1, 1) + be(2, 1)})});
    // Both key references name object 1, while the values are objects 2 and 3, so "k" is given 1
    // and then 2. The comparison settles that both readers keep the same one.
    lists.append({"dict, repeated key", bplist({"\xd2" + be(1, 1) + be(1, 1) + be(2, 1) + be(3, 1), "\x51k",
                                                "\x10\x01", "\x10\x02"})});
    lists.append({"UTF-16 key",
                  bplist({"\xd1" + be(1, 1) + be(2, 1), QByteArray("\x62\x00\xe9\x20\xac", 5), "\x09"})});
    // Three lists are made by hand, so the fourth has to come from the fixture files.
    ASSERT_GE(lists.size(), 4);
    for (const auto& [name, bytes] : lists) {
        SCOPED_TRACE(name.toStdString());
        // The hand-made lists have not been through the check yet, and one it refuses must stop
        // here, before either reader gets it.
        ASSERT_TRUE(plist::check::binary(bytes).isEmpty()) << plist::check::binary(bytes).toStdString();
        QVariant ours, library;
        QString error;
        ASSERT_TRUE(plist::fromXml(bytes, &ours, &error)) << error.toStdString();
        ASSERT_TRUE(plist::reference::fromLibraryBinary(bytes, &library, &error)) << error.toStdString();
        EXPECT_EQ(ours, library);
    }
}
