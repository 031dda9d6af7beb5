/*
 * Drives the property list reader and writer through their public calls and compares what comes
 * back with expected trees, with libplist's own reading, or with the reason given for a refusal.
 * Input bytes come from the shape builders of plistshapes, from the helpers below for damaged
 * binary lists, and from literal XML; the same fromXml call takes both the XML and the binary
 * form. Most tests walk a table of rows in which a null error or a valid expected value means the
 * input must read, and otherwise the refusal must carry the stated text. The remaining tests go
 * through files in a temporary folder, to check saving, reading by path and what is left on disk
 * after a failure.
 */
#include "app/core/PList.h"
#include "app/core/PListCheck.h"
#include "app/core/PListReference.h"
#include "app/core/PListXml.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QPoint>
#include <QTemporaryDir>
#include <QTimeZone>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <optional>
#include <string>

#include "app/core/tests/PListShapes.h"

namespace {

using namespace plistshapes;

// A file that cannot be opened gives an empty array, the same as an empty file, so a caller that
// needs the difference has to check for emptiness itself.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The assertion returns from this helper alone: it marks the test as failed, but the caller goes
// on. The bytes are flushed when the QFile is destroyed at the end of the function, so the file is
// complete once the call returns.
void writeAll(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// `levels` arrays, each holding the next, around `true`: the innermost value lies `levels` deep.
QByteArray nestedArrays(int levels) {
    // Object i is an array of one item that refers to object i + 1. For two levels the objects are
    // a1 0001, a1 0002 and 09, the last being true. References take two bytes because the tests go
    // past 255 objects.
    QList<QByteArray> objects;
    for (int i = 0; i < levels; ++i)
        objects += "\xa1" + bigEndian(quint64(i + 1), 2);
    objects += "\x09";
    // The reference size given here must match the two bytes written into each array above, since
    // bplist only records it in the trailer and does not rewrite the objects.
    return bplist(objects, 2, 2);
}

// bplist00, 20 zero bytes, offsets {2}, one object: the object is read from inside the header, where 'l'
// makes it a UTF-16 string of 12 units with zero units in it.
QByteArray stringInHeader() {
    // The bytes are laid out by hand because bplist always points its offsets at the objects it
    // appends and could not aim one into the header.
    QByteArray out("bplist00");
    out += QByteArray(20, '\0');
    // The whole offset table is this one byte at position 28. Position 2 of "bplist00" is 'l',
    // 0x6c: kind 6 with a length of 12, so the string would cover the 24 bytes from 3 to 26 and
    // stay clear of the table.
    out += '\x02';
    // The trailer is 32 bytes: padding, one-byte offsets and references, one object, root 0 and
    // the table at 28. With 28 bytes before the table and one in it the list is 61 bytes long,
    // which a later test asserts.
    out += QByteArray(6, '\0') + "\x01\x01" + bigEndian(1, 8) + bigEndian(0, 8) + bigEndian(28, 8);
    return out;
}

// The same string as the key of a dictionary (at offset 8) whose value is "x".
QByteArray keyInHeader() {
    QByteArray out("bplist00");
    // The dictionary d1 01 02 takes positions 8 to 10 and the string "x" 11 and 12. The 15 zero
    // bytes fill up to 28, so the table stands where it does in stringInHeader. The explicit size
    // 5 counts the bytes of the literal.
    out += QByteArray("\xd1\x01\x02\x51x", 5) + QByteArray(15, '\0');
    // Offsets of the three objects: the root dictionary at 8, its key at 2 inside the header, and
    // its value at 11. Only the key is misplaced, so a check that looked at values or at the root
    // alone would miss it.
    out += "\x08\x02\x0b";
    out += QByteArray(6, '\0') + "\x01\x01" + bigEndian(3, 8) + bigEndian(0, 8) + bigEndian(28, 8);
    return out;
}

// A UTF-16 string object (big-endian units).
QByteArray utf16(const std::u16string& s) {
    // The result is a bare object without header or table, to be handed to bplist as one of its
    // objects.
    QByteArray out;
    if (s.size() < 15) {
        // Lengths up to 14 fit in the low half of the marker: three units give 0x63. The value 15
        // there is reserved to say that the length follows.
        out += char(0x60 | s.size());
    } else {
        // The length follows as an integer object of one byte, marker 0x10, so this form holds for
        // at most 255 units. Seventeen units give 6f 10 11.
        out += "\x6f\x10";
        out += char(s.size());
    }
    // Each unit is written high byte first whatever the machine's byte order, so u'é' becomes 00
    // e9. A zero unit is kept, because the string's size rather than a terminator ends the loop.
    for (char16_t c : s) {
        out += char(c >> 8);
        out += char(c & 0xff);
    }
    return out;
}

// Equal trees, a NaN equal to a NaN.
bool sameTree(const QVariant& a, const QVariant& b) {
    // Types are compared first because QVariant's own == may find numbers of different types
    // equal, and an integer read as a real has to count as a difference.
    if (a.typeId() != b.typeId())
        return false;
    // Reals need their own branch because a NaN is unequal to itself under ==. The same comparison
    // takes -0.0 and 0.0 as equal.
    if (a.typeId() == QMetaType::Double) {
        const double x = a.toDouble(), y = b.toDouble();
        return (std::isnan(x) && std::isnan(y)) || x == y;
    }
    // Containers are walked item by item instead of with ==, so that a NaN lying deep inside still
    // goes through the branch for reals. Sizes are compared first, since std::equal with three
    // iterators would run past the end of a shorter second list.
    if (a.typeId() == QMetaType::QVariantList) {
        const QVariantList x = a.toList(), y = b.toList();
        return x.size() == y.size() && std::equal(x.begin(), x.end(), y.begin(), sameTree);
    }
    if (a.typeId() == QMetaType::QVariantMap) {
        const QVariantMap x = a.toMap(), y = b.toMap();
        // Iterating a QVariantMap gives its values in key order, so the keys are compared apart.
        // Equal key lists also mean equal sizes, which the call to std::equal relies on.
        return x.keys() == y.keys() && std::equal(x.begin(), x.end(), y.begin(), sameTree);
    }
    return a == b;
}

// How deep the deepest value lies below `v`.
int depthOf(const QVariant& v) {
    // Starting at -1 makes a plain value, and an empty container too, come out as 0. An array
    // holding true gives 1, and 256 arrays around a string give 256.
    int below = -1;
    // The recursion goes as deep as the tree does, so this is meant for trees the reader has
    // accepted, whose depth is bounded.
    if (v.typeId() == QMetaType::QVariantList)
        for (const QVariant& c : v.toList())
            below = std::max(below, depthOf(c));
    else if (v.typeId() == QMetaType::QVariantMap)
        for (const QVariant& c : v.toMap())
            below = std::max(below, depthOf(c));
    return below + 1;
}

// Reads `bytes` as `name` expects: with `error` set, a refusal whose reason holds it; otherwise a read,
// whose value it returns (none where it was refused).
std::optional<QVariant> expectReadOrRefused(const char* name, const QByteArray& bytes, const char* error) {
    // The reason is passed in and printed even where a read is expected, so that an unexpected
    // refusal says why in the test output.
    QVariant out;
    QString reason;
    const bool ok = plist::fromXml(bytes, &out, &reason);
    if (error) {
        EXPECT_FALSE(ok) << name;
        // The reason is matched by a part of its text, which leaves the rest of the message free
        // to change without touching the tables.
        EXPECT_TRUE(reason.contains(QLatin1String(error))) << name << ": " << reason.toStdString();
        return std::nullopt;
    }
    EXPECT_TRUE(ok) << name << ": " << reason.toStdString();
    // The failed expectation above does not stop the function, so a refused list must not be
    // passed on as a value: the caller gets an empty optional and can carry on with its next row.
    return ok ? std::optional<QVariant>(out) : std::nullopt;
}

}  // namespace

// One tree with each kind of value the writer takes is saved and read back through the same path.
// Integers are given as qlonglong, the type the tests expect from the reader, and one of them,
// 2^40, does not fit in 32 bits.
TEST(PList, EveryTypeRoundTripsThroughAFile) {
    // The same dictionary is used twice, once as an item of the list and once directly under a
    // key, so containers are covered in both positions.
    QVariantMap inner{{"flag", false}, {"ratio", 0.25}};
    QVariantMap root{
        {"name", QString::fromUtf8("Zoë \"quoted\" <&>")},
        {"count", qlonglong(37002)},
        {"negative", qlonglong(-5)},
        {"big", qlonglong(1) << 40},
        {"volume", 0.75},
        {"enabled", true},
        {"when", QDateTime(QDate(2026, 12, 14), QTime(6, 30, 15), QTimeZone::utc())},
        {"blob", QByteArray("\x00\x01\xfe\xff", 4)},
        {"list", QVariantList{QString("a"), qlonglong(2), inner, QVariantList{}}},
        {"nested", inner},
        {"empty", QString()},
        // The library writes these as they are; XML refuses the controls and reads a carriage return as a
        // line feed.
        {QStringLiteral("key\r\n"), QStringLiteral("a\r\nb\rc\n\td\x01\x08\x0b\x0c\x1b\x1f\x7f") +
                                        QChar(0xFFFE) + QChar(0xFFFF) + QStringLiteral("\n\n &#10;")},
    };
    QTemporaryDir dir;
    const QString path = dir.path() + "/settings.xml";
    QString error;
    // An assertion rather than an expectation, since the rest of the test has nothing to read
    // without the file.
    ASSERT_TRUE(plist::saveFile(path, root, &error)) << error.toStdString();

    QVariant back;
    ASSERT_TRUE(plist::readFile(path, &back, &error)) << error.toStdString();
    EXPECT_EQ(back.toMap(), root);
    // Equality of the trees would hold for a binary file as well; this pins that saving writes
    // XML.
    EXPECT_TRUE(readAll(path).startsWith("<?xml"));
}

// Files the library and other writers wrote read as the library read them, and write back as they read.
TEST(PList, ListsReadAsTheLibraryReadThem) {
    // Paths are relative to the source folder, which QP_SOURCE_DIR supplies below, so the test
    // does not depend on the working directory.
    const QString fixtures[] = {
        "app/accounts/tests/fixtures/alice.macprof",
        "fuzz/corpus/plist/xml-dict",
        "fuzz/corpus/plist_xml/libplist-types",
    };
    const QByteArray head =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC "
        "\"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n";
    // The rows hold no expected values: the library's answer is the expectation. To cover another
    // oddity it is enough to add its bytes, provided that the library itself reads them and that
    // both readers agree.
    struct Row {
        QByteArray name;
        QByteArray bytes;
    } rows[] = {
        {"line ends of two bytes", head + "<plist version=\"1.0\">\r\n<dict>\r\n  <key>a\r\nb</key>\r\n  "
                                          "<string>one\r\ntwo\r</string>\r\n</dict>\r\n</plist>\r\n"},
        {"controls, and references to line ends",
         xmlList("<array><string>\x01\x1f\x0b&#10;A&#x0A;\r&#13;\n</string><key>\t\x0c</key></array>\r")},
        {"every type, another writer's way",
         head +
             "<plist version=\"1.0\">\n<dict>\n  <key>big</key>\n  <integer>18446744073709551615</integer>\n "
             " "
             "<key>data</key>\n  <data>\n  AAH+\n  /w==\n  </data>\n  <key>date</key>\n  "
             "<date>0001-01-01T00:00:00Z</date>\n  <key>reals</key>\n  <array>\n    <real>-0.0</real>\n    "
             "<real>nan</real>\n    <real>-infinity</real>\n    <real>1.5e-300</real>\n  </array>\n"
             "  <key>empty</key>\n  <dict/>\n  <key>none</key>\n  <array></array>\n</dict>\n</plist>\n"},
        {"text around comments and CDATA sections",
         xmlList("<array><string> a <!-- x --> b <![CDATA[<&amp;>]]> </string><integer>\n 12 </integer>"
                 "<real> <!-- x -->2.5</real><true> yes </true><false></false></array>")},
        {"numbers and dates as strtoull, strtod and strptime take them",
         xmlList("<array><integer>010</integer><integer>0x1f</integer><integer>-0x10</integer>"
                 "<integer>+7 apples</integer><integer>--3</integer><integer></integer><integer/>"
                 "<integer>99999999999999999999</integer><real>0x1p4</real><real>1,5</real><real/>"
                 "<date>2024-02-30T24:00:00Z</date><date>1-2-3T4:5:6Z</date><date>2024-02-29</date>"
                 "<date>2024-02-29T12:00:00Z and on</date><date></date></array>")},
        {"data past white space and characters base64 has not",
         xmlList("<array><data>AA\tEC\r\nAw==</data><data>QQ==QQ==</data><data>Q@Q*==</data>"
                 "<data>QUI</data><data/></array>")},
        {"keys: repeated, left without a value, where a value stands",
         xmlList("<dict><key>a</key><integer>1</integer><key>a</key><integer>2</integer><key>b</key>"
                 "<key>c</key><key>d</key><array><key>e</key></array><key>f</key></dict>")},
        {"no wrapper", "<dict><key>k</key><string>v</string></dict>"},
        {"white space before the declaration", "\n\t" + xmlList("<true/>")},
        {"references to line ends in CDATA sections are text, beside a control character",
         xmlList("<array><string>\r<![CDATA[&#10;]]>&#10;</string><string>\x01<![CDATA[a&#x0A;]]></string>"
                 "</array>")},
        {"bytes of no UTF-8 character", xmlList("<string>a\xe2\x82"
                                                "b\xff\xc3</string>")},
    };
    // The literal rows are copied into a list so that the fixture files can be added and go
    // through the same loop.
    QList<Row> all(std::begin(rows), std::end(rows));
    for (const QString& f : fixtures)
        all.append({f.toUtf8(), readAll(QStringLiteral(QP_SOURCE_DIR "/") + f)});
    for (const Row& r : all) {
        // A fixture that is missing or cannot be opened comes back from readAll as an empty array,
        // and this turns it into a failure that names the file.
        ASSERT_FALSE(r.bytes.isEmpty()) << r.name.constData();
        QVariant ours, library;
        QString error;
        // The library reads first: if it refuses the bytes, the row has no expectation to offer
        // and the test stops here.
        ASSERT_TRUE(plist::reference::fromLibrary(r.bytes, &library, &error))
            << r.name.constData() << ": " << error.toStdString();
        ASSERT_TRUE(plist::fromXml(r.bytes, &ours, &error))
            << r.name.constData() << ": " << error.toStdString();
        // A plain comparison would fail on the row with a nan real even when both readers agree,
        // hence sameTree.
        EXPECT_TRUE(sameTree(ours, library)) << r.name.constData();
        QByteArray written;
        QVariant back;
        ASSERT_TRUE(plist::toXml(ours, &written, &error))
            << r.name.constData() << ": " << error.toStdString();
        ASSERT_TRUE(plist::fromXml(written, &back, &error))
            << r.name.constData() << ": " << error.toStdString();
        // Compared with our first reading and not with the library's, so a failure here points to
        // the writer or to reading its output, the first reading having been checked just above.
        EXPECT_TRUE(sameTree(back, ours)) << r.name.constData();
    }
}

// What ours reads or refuses on purpose: where the library was no XML reader, or no safe one, otherwise.
TEST(PList, XmlReadOrRefusedOnPurpose) {
    // These rows state their expected value or reason outright instead of asking the library. The
    // value is ignored where an error is set, which is why refused rows leave it empty.
    struct Row {
        const char* name;
        QByteArray bytes;
        const char* error;  // null: read, as `value`
        QVariant value;
    } rows[] = {
        {"byte-order mark", "\xef\xbb\xbf" + xmlList("<true/>"), nullptr, true},
        {"a string beginning with U+FEFF", xmlList("<string>\xef\xbb\xbfx</string>"), nullptr,
         QString(QChar(0xFEFF)) + "x"},
        {"a reference in a number's text", xmlList("<integer>&#49;2</integer>"), nullptr, qlonglong(12)},
        {"an entity the document declares",
         "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY e \"x\">]><plist><string>&e;</string></plist>",
         "internal subset",
         {}},
        {"an internal subset declaring no entity",
         "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ELEMENT plist ANY>]><plist><string>x</string></plist>",
         "internal subset",
         {}},
        {"an entity nobody declares",
         "<!DOCTYPE plist PUBLIC \"p\" \"s\"><plist><string>&ampx;</string></plist>",
         "undeclared entity",
         {}},
        {"a processing instruction in a value",
         xmlList("<string>a<?pi?>b</string>"),
         "processing instruction",
         {}},
        {"a second value", xmlList("<array/><true/>"), "more after its value", {}},
        {"text after the value", xmlList("<dict/>x"), "more after its value", {}},
        {"a wrapper inside a value", xmlList("<array><plist><true/></plist></array>"), "<plist> inside", {}},
        {"a wrapper inside a wrapper", xmlList("<plist><true/></plist>"), "<plist> inside", {}},
        {"a value without its key", xmlList("<dict><true/></dict>"), "without its key", {}},
        {"an element inside a string", xmlList("<string><true/></string>"), "inside a value", {}},
        {"an unknown element", xmlList("<set/>"), "unknown element", {}},
        {"no value", xmlList(""), "no value", {}},
        {"a comment holding --", xmlList("<!-- a -- b --><true/>"), "not a well-formed", {}},
        {"a DOCTYPE inside a value",
         xmlList("<integer>1<!DOCTYPE plist>2</integer>"),
         "not a well-formed",
         {}},
        {"a single-quoted '>'", xmlList("<array a='>'><true/></array>"), nullptr, QVariantList{true}},
        // As the library: the characters XML refuses, which strings may hold, break a tag.
        {"a control character in a tag",
         xmlList("<array\x1a"
                 "a=\"1\"><true/></array>"),
         "not a well-formed",
         {}},
        {"a control character in an end tag", xmlList("<array><true/></array\x01>"), "not a well-formed", {}},
    };
    for (const Row& r : rows) {
        const std::optional<QVariant> out = expectReadOrRefused(r.name, r.bytes, r.error);
        // A refusal has already been reported inside the helper, so the value is compared only
        // when there is one.
        if (out) {
            EXPECT_EQ(*out, r.value) << r.name;
        }
    }
}

// A profile as a person might write it, with tabs, line breaks between the elements and data split
// off on its own line. Its values are taken out through the typed getters, so the layout must not
// leak into any of them.
TEST(PList, HandWrittenFileWithNestedContainersReads) {
    const QByteArray xml = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>Accounts</key>
	<array>
		<dict>
			<key>User</key>
			<string>201</string>
			<key>Port</key>
			<integer>5060</integer>
			<key>Codecs</key>
			<array>
				<string>PCMU/8000/1</string>
				<string>G729/8000/1</string>
			</array>
		</dict>
	</array>
	<key>Created</key>
	<date>2024-02-29T12:00:00Z</date>
	<key>Gain</key>
	<real>1.5</real>
	<key>Hidden</key>
	<false/>
	<key>Key</key>
	<data>
	AAEC
	</data>
</dict>
</plist>
)";
    QVariant value;
    QString error;
    ASSERT_TRUE(plist::fromXml(xml, &value, &error)) << error.toStdString();
    QVariantMap root = value.toMap();
    auto accounts = plist::getArray(root, "Accounts");
    // The size is asserted before first() is called, which needs a list that is not empty. The &&
    // also keeps size() from being asked when the array is absent.
    ASSERT_TRUE(accounts && accounts->size() == 1);
    QVariantMap account = accounts->first().toMap();
    EXPECT_EQ(plist::getString(account, "User"), QString("201"));
    EXPECT_EQ(plist::getInteger(account, "Port"), 5060);
    EXPECT_EQ(plist::getArray(account, "Codecs")->at(1).toString(), "G729/8000/1");
    EXPECT_EQ(plist::getDate(root, "Created"), QDateTime(QDate(2024, 2, 29), QTime(12, 0), QTimeZone::utc()));
    EXPECT_EQ(plist::getReal(root, "Gain"), 1.5);
    EXPECT_EQ(plist::getBool(root, "Hidden"), false);
    // The text AAEC decodes to the bytes 00 01 02. The explicit length is needed because the
    // literal begins with a zero byte, which would otherwise end it at once.
    EXPECT_EQ(plist::getData(root, "Key"), QByteArray("\x00\x01\x02", 3));
}

TEST(PList, TypedGettersTreatWrongTypesAsAbsent) {
    // Each key is named after the type it holds, so a line asking for another type shows the
    // mismatch at a glance.
    QVariantMap d{{"s", QString("42")}, {"i", qlonglong(42)}, {"r", 2.5}, {"b", true}, {"m", QVariantMap{}}};
    // The string "42" is not turned into a number, nor the integer into a string on the next line:
    // a getter gives the stored type or nothing.
    EXPECT_FALSE(plist::getInteger(d, "s"));
    EXPECT_FALSE(plist::getString(d, "i"));
    EXPECT_EQ(plist::getReal(d, "i"), 42.0);  // an integer is a fine real
    // The allowance goes one way: an integer is given as a real, but 2.5 is not rounded or cut to
    // an integer.
    EXPECT_FALSE(plist::getInteger(d, "r"));
    EXPECT_FALSE(plist::getBool(d, "i"));
    EXPECT_FALSE(plist::getArray(d, "m"));
    // An empty dictionary is present, so the result is true even though there is nothing in it.
    EXPECT_TRUE(plist::getDict(d, "m"));
    EXPECT_FALSE(plist::getString(d, "missing"));
}

TEST(PList, MalformedInputIsAnErrorNotACrash) {
    const QByteArray cases[] = {
        "",
        "not xml at all",
        "<?xml version=\"1.0\"?><plist><dict><key>a</key>",
        "<?xml version=\"1.0\"?><plist><dict><key>a</key><string>x</dict></plist>",
        "<?xml version=\"1.0\"?><plist><dict><key>a</key><integer>zz</integer></dict></plist>",
        "<?xml version=\"1.0\"?><plist><array><data>@@@</data></array></plist>",
        QByteArray(1 << 16, '<'),
        "bplist00\x01\x02\x03",
    };
    // The loop mostly proves that each call returns. A refusal must come with a reason, while a
    // lenient read is let through, so adding a case here does not by itself demand that it be
    // refused.
    for (const QByteArray& text : cases) {
        QVariant out;
        QString error;
        bool ok = plist::fromXml(text, &out, &error);
        // Some of these the parser may take leniently; it must never crash or claim success with nothing.
        if (!ok) {
            EXPECT_FALSE(error.isEmpty()) << text.left(40).toStdString();
        }
    }
    // Two of the inputs are pinned as refusals here, an unfinished document and plain text. Both
    // calls leave out the error argument, which shows that the reader can fail without being given
    // a place for the reason.
    QVariant out;
    EXPECT_FALSE(plist::fromXml("<?xml version=\"1.0\"?><plist><dict><key>a</key>", &out));
    EXPECT_FALSE(plist::fromXml("not xml at all", &out));
}

// The arrays are built with explicit sizes because a literal passed without one would end at its
// first NUL. The count covers the whole text: for the first case 5 for the opening tag, 1 for the
// NUL and 6 for the closing tag make 12.
TEST(PList, NulByteInTextIsRefused) {
    // Each of these used to abort the process inside libplist.
    const QByteArray cases[] = {
        QByteArray("<key>\0</key>", 12),
        QByteArray("<?xml version=\"1.0\"?><plist><dict><key>a\0b</key><string>x</string></dict></plist>",
                   81),
        QByteArray("<?xml version=\"1.0\"?><plist><array><string>x\0</string></array></plist>", 70),
    };
    for (const QByteArray& text : cases) {
        // Guards the hand-counted sizes: a text cut off before its NUL would be refused for being
        // incomplete, and the case would no longer test what it is for.
        ASSERT_TRUE(text.contains('\0'));
        QVariant out;
        QString error;
        EXPECT_FALSE(plist::fromXml(text, &out, &error)) << text.size();
        // The exact message is compared, since these texts have to be turned away for the NUL and
        // not for some other flaw the reader would find in them.
        EXPECT_EQ(error, "property list holds a NUL byte");
        // The reader itself, called without that check, refuses it too.
        for (auto* read : {&plist::xml::readThroughExpat, &plist::xml::readCheckingFirst}) {
            // The variable is shared with the earlier call and with the other reader, so it is
            // cleared first; otherwise a value left by one call could be blamed on the next.
            out = QVariant();
            EXPECT_FALSE(read(text, &out, &error)) << text.size();
            // Beyond returning false, the readers must not leave a partly built tree in the
            // output.
            EXPECT_FALSE(out.isValid());
        }
    }
}

// In a binary list strings carry their length, so a zero unit is ordinary data to the format and
// has to be looked for in keys as well as in values, in both encodings. The last rows hold the
// same shapes without it, so that refusing such strings altogether would fail too.
TEST(PList, NulInBinaryStringOrKeyIsRefused) {
    using namespace std::string_literals;
    // A dictionary of one entry whose key is object 1 and whose value is object 2. The rows put
    // the string under test in either place by the order of their objects.
    const QByteArray dict = QByteArray("\xd1\x01\x02", 3);
    struct Row {
        const char* name;
        QByteArray bytes;
        QVariant parsed;  // invalid: refused
    } rows[] = {
        {"UTF-16 string", bplist({utf16(u"a\0b"s)}), {}},
        {"UTF-16 key", bplist({dict, utf16(u"a\0b"s), "\x51x"}), {}},
        {"UTF-16 value", bplist({dict, "\x51k", utf16(u"a\0b"s)}), {}},
        {"long UTF-16 string", bplist({utf16(u"0123456789abcdef\0"s)}), {}},
        {"ASCII key", bplist({dict, QByteArray("\x53k\0y", 4), "\x51x"}), {}},
        // The same shapes without the NUL read as they should.
        {"plain UTF-16 string", bplist({utf16(u"a\u00e9b"s)}), QString::fromUtf8("a\u00e9b")},
        {"plain UTF-16 key", bplist({dict, utf16(u"a b"s), "\x51x"}), QVariantMap{{"a b", "x"}}},
        {"plain long string", bplist({utf16(u"0123456789abcdefg"s)}), QString("0123456789abcdefg")},
    };
    // Shows that the NUL survived in the u"a\0b"s literal: 8 bytes of header, 7 of string, 1 of
    // offset table and 32 of trailer make 48. Had the string stopped after the 'a', the list would
    // be 44 bytes.
    EXPECT_EQ(rows[0].bytes.size(), 48);
    for (const Row& r : rows) {
        QVariant out;
        QString error;
        const bool ok = plist::fromXml(r.bytes, &out, &error);
        // An invalid expected value stands for a refusal, so a row that should read must name a
        // value that is valid.
        if (!r.parsed.isValid()) {
            EXPECT_FALSE(ok) << r.name;
            EXPECT_EQ(error, "property list holds a NUL byte") << r.name;
        } else {
            EXPECT_TRUE(ok) << r.name << " " << error.toStdString();
            EXPECT_EQ(out, r.parsed) << r.name;
        }
    }
}

// Damaged binary lists the library would follow into the header, around a cycle, past the objects or
// through an exponential number of copies. Each is refused with a reason; none may reach the library.
TEST(PList, DamagedBinaryStructureIsRefused) {
    // Checks the hand-made layout before it is used: with another length its trailer would not be
    // where the reader looks, and the list would be refused for that instead.
    ASSERT_EQ(stringInHeader().size(), 61);
    // Object n is an array holding object n+1 twice: 2^40 nodes once expanded.
    QList<QByteArray> doubling;
    // Forty arrays of three bytes each are enough. None of them refers to itself or to a missing
    // object, so what has to stop this list is a count of the nodes after expansion and not of the
    // objects in the file.
    for (int i = 0; i < 40; ++i)
        doubling += QByteArray("\xa2") + char(i + 1) + char(i + 1);
    doubling += "\x09";
    QByteArray tablePastTrailer = bplist({"\x09"});
    // The last byte of the trailer is the low byte of the table's position. Changing it from 9 to
    // 127 points beyond the end of a list of 42 bytes.
    tablePastTrailer[tablePastTrailer.size() - 1] = '\x7f';
    struct Row {
        const char* name;
        QByteArray bytes;
        const char* error;  // null: reads
    } rows[] = {
        {"UTF-16 string inside the header", stringInHeader(), "object outside the object area"},
        {"UTF-16 key inside the header", keyInHeader(), "object outside the object area"},
        {"array holding itself", bplist({QByteArray("\xa1\x00", 2)}), "refers to itself"},
        {"cycle through a dictionary", bplist({"\xd1\x01\x02", "\x51k", QByteArray("\xa1\x00", 2)}),
         "refers to itself"},
        {"reference past the objects", bplist({"\xa1\x05"}), "missing object"},
        {"reference equal to the object count", bplist({"\xa1\x01"}), "missing object"},
        {"string longer than the objects",
         bplist({"\x5f\x10\x7f"
                 "abc"}),
         "damaged object"},
        {"length of 16 bytes", bplist({"\x4f\x14\x01"}), "damaged object"},
        {"dictionary key that is a number", bplist({"\xd1\x01\x02", "\x10\x07", "\x51x"}), "not a string"},
        {"unknown object kind", bplist({"\x70"}), "unknown kind"},
        {"real of 2 bytes", bplist({QByteArray("\x21\x00\x00", 3)}), "damaged object"},
        {"offset table past the trailer", tablePastTrailer, "bad offset table"},
        {"exponential copies", bplist(doubling), "too large"},
        {"nested too deeply", nestedArrays(257), "nested too deeply"},
        {"nested as deep as allowed", nestedArrays(256), nullptr},
        {"shared subtree read twice", bplist({"\xa2\x01\x01", "\x51x"}), nullptr},
    };
    // The returned value is not used: for the rows that read, being accepted is what matters here.
    for (const Row& r : rows)
        expectReadOrRefused(r.name, r.bytes, r.error);
}

// Every kind of object, as the last before the offset table: the check passes it when it ends where the
// table starts and refuses it when its last byte is the table's first (where the library, reading on,
// would refuse it too: so the check is asked itself).
TEST(PList, BinaryObjectsEndBeforeTheOffsetTable) {
    // Sizes are spelled out where a literal contains a zero byte, and literals are split where a
    // letter after a hex escape would be taken as another digit of it, as in 43 followed by "abc".
    const QByteArray objects[] = {
        QByteArray("\x10\x05", 2),        // integer of 1 byte
        "\x13" + QByteArray(8, '\x01'),   // integer of 8 bytes
        "\x14" + QByteArray(16, '\x01'),  // integer of 16 bytes
        "\x23" + QByteArray(8, '\x01'),   // real
        "\x33" + QByteArray(8, '\x01'),   // date
        QByteArray("\x43"
                   "abc"),                                        // data
        "\x4f\x10\x0f" + QByteArray(15, 'x'),                     // data with its length as an integer
        QByteArray("\x4f\x11\x00\x0f", 4) + QByteArray(15, 'x'),  // the same, a 2-byte length
        QByteArray("\x53"
                   "abc"),                      // ASCII string
        QByteArray("\x62\x00\x61\x00\x62", 5),  // UTF-16 string
        QByteArray("\x81\x01\x02", 3),          // UID of 2 bytes
        QByteArray("\xa2\x01\x01", 3),          // array
        QByteArray("\xd1\x01\x01", 3),          // dictionary
    };
    for (const QByteArray& o : objects) {
        // The root array holds the object under test, the last; containers among them hold "k", object 1.
        for (int cut = 0; cut <= 1; ++cut) {
            // The root takes positions 8 and 9 and "k" 10 and 11, so the tested object starts at
            // 12. A whole 10 05 ends at 13 with the table at 14. Cut by one byte, the table moves
            // to 13, exactly where the integer's value would be, which is the smallest possible
            // overrun.
            const QByteArray bytes = bplist({"\xa1\x02",
                                             QByteArray("\x51"
                                                        "k"),
                                             o.left(o.size() - cut)});
            // The check answers with the reason for refusing, and an empty string means that the
            // list passed.
            const QString why = plist::check::binary(bytes);
            EXPECT_EQ(why.isEmpty(), cut == 0)
                << o.toHex().constData() << " cut " << cut << ": " << why.toStdString();
        }
    }
}

// Each shape the library once took minutes, gigabytes or the whole stack for, at the size that did it: the
// list is refused with a reason, or read whole when it stays within the bounds.
TEST(PList, EveryShapeIsReadWholeOrRefused) {
    constexpr int kDeep = 200000;
    // The bound counts the nodes around the items too: for the XML array, <plist>, the array and
    // 65534 items make 65536, the largest list accepted. One more item is refused, as a later row
    // shows.
    constexpr int kItems = (1 << 16) - 2;
    // A single object of this size, referred to many times, tests the bound on copied bytes. The
    // row of 1023 x 1023 references is a list of 5192 bytes that would expand to nearly 1 GiB;
    // 1000 references, about 1 MB, are accepted and 8192, 8 MiB, are not.
    const QByteArray kib(1024, 'x');
    using Check = std::function<bool(const QVariant&)>;
    const auto listOf = [](qsizetype n) {
        // The count is captured by value, since the function is stored in a row and called long
        // after listOf has returned.
        return Check([n](const QVariant& v) { return v.toList().size() == n; });
    };
    struct Row {
        const char* name;
        QByteArray bytes;
        const char* error;  // null: read whole, as `whole` says
        Check whole;
    } rows[] = {
        {"XML nested deep, open", xmlList(repeated("<array>", kDeep)), "nested too deeply", {}},
        {"XML nested deep, closed",
         xmlList(repeated("<array>", kDeep) + "<true/>" + repeated("</array>", kDeep)),
         "nested too deeply",
         {}},
        {"XML nested deep in dictionaries",
         xmlList(repeated("<dict><key>k</key>", kDeep) + "<true/>" + repeated("</dict>", kDeep)),
         "nested too deeply",
         {}},
        {"XML nested as deep as allowed",
         xmlList(repeated("<array>", 256) + "<string>x</string>" + repeated("</array>", 256)), nullptr,
         [](const QVariant& v) { return depthOf(v) == 256; }},
        {"XML nested one too deep",
         xmlList(repeated("<array>", 257) + "<true/>" + repeated("</array>", 257)),
         "nested too deeply",
         {}},
        {"XML tags that do not close what they opened",
         xmlList(repeated("<array></dict>", kDeep)),
         "mismatch",
         {}},
        // Quoted attribute values that once hid everything up to a comment's or CDATA section's end from the
        // check, or made an open tag look empty: XML allows no '<' in an attribute value.
        {"XML nested deep behind a quoted comment", hiddenArrays(kDeep), "not a well-formed", {}},
        {"XML nested deep behind a quoted CDATA section", hiddenArrays(kDeep, true), "not a well-formed", {}},
        {"XML nested deep behind quoted slashes", slashQuotedArrays(65000), "nested too deeply", {}},
        // The bound is 2^16 nodes: the XML root adds <plist>, the binary one the shared item.
        {"binary array of 2^16 - 2 items", bplist({arrayOf(kItems, 1, 3), "\x09"}, 4, 3), nullptr,
         listOf(kItems)},
        {"XML array of 2^16 - 2 items", xmlList("<array>" + repeated("<true/>", kItems) + "</array>"),
         nullptr, listOf(kItems)},
        {"binary array past the node bound",
         bplist({arrayOf(kItems + 2, 1, 3), "\x09"}, 4, 3),
         "too large",
         {}},
        {"XML array past the node bound",
         xmlList("<array>" + repeated("<true/>", kItems + 1) + "</array>"),
         "too large",
         {}},
        // A text with more places a start tag can be than the bound is read once without its tree first:
        // what that pass finds before the bound is what is said, and a list within it is read whole.
        {"XML array past the node bound behind an unknown element",
         xmlList("<array><set/>" + repeated("<true/>", kItems + 1) + "</array>"),
         "unknown element",
         {}},
        {"XML array past the node bound behind a date out of range",
         xmlList("<array><date>0000-01-01T00:00:00Z</date>" + repeated("<true/>", kItems + 1) + "</array>"),
         "out of range",
         {}},
        {"XML dictionary past the node bound behind a value without its key",
         xmlList("<dict><key>a</key><true/><true/>" + repeated("<key>k</key><true/>", kItems) + "</dict>"),
         "without its key",
         {}},
        {"XML array within the node bound behind more '<' in a comment",
         xmlList("<array><!--" + repeated("<a", kItems + 8) +
                 "--><true/><date>2001-01-01T00:00:00Z</date></array>"),
         nullptr,
         [](const QVariant& v) {
             // The '<' characters in the comment go past the bound but are no elements, so both
             // values must still be there, in order.
             return v.toList() ==
                    QVariantList{true, QDateTime(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc())};
         }},
        {"XML dictionary within the node bound behind more '<' in a CDATA section",
         xmlList("<dict><key>a</key><string><![CDATA[" + repeated("<a", kItems + 8) +
                 "]]></string><key>b</key><integer>7</integer></dict>"),
         nullptr,
         [](const QVariant& v) {
             // Here the '<' characters are part of the value, so the string has to come back with
             // all of its 65542 repetitions, and the entry after it must be read as well.
             return v.toMap() ==
                    QVariantMap{{"a", QString::fromLatin1(repeated("<a", kItems + 8))}, {"b", qlonglong(7)}};
         }},
        {"1023 x 1023 references to 1 KiB",
         bplist({arrayOf(1023, 1, 2), arrayOf(1023, 2, 2), marker(0x4, 1024) + kib}, 2, 2),
         "too large",
         {}},
        {"8192 references to 1 KiB",
         bplist({arrayOf(8192, 1, 2), marker(0x4, 1024) + kib}, 2, 2),
         "too large",
         {}},
        {"1000 references to 1 KiB", bplist({arrayOf(1000, 1, 2), marker(0x4, 1024) + kib}, 2, 2), nullptr,
         [&kib](const QVariant& v) {
             // The shared object has to be delivered in full at each reference; the size and the
             // two ends are checked to show that the copies neither stop early nor come out empty.
             const QVariantList l = v.toList();
             return l.size() == 1000 && l.first().toByteArray() == kib && l.last().toByteArray() == kib;
         }},
        {"400,000 entities in a string", xmlList("<string>" + repeated("&amp;", 400000) + "</string>"),
         nullptr, [](const QVariant& v) { return v.toString() == QString(400000, u'&'); }},
        {"400,000 entities in a key",
         xmlList("<dict><key>" + repeated("&lt;", 400000) + "</key><true/></dict>"), nullptr,
         [](const QVariant& v) { return v.toMap().firstKey() == QString(400000, u'<'); }},
        {"entities spread over many strings",
         xmlList("<array>" + repeated("<string>" + repeated("&amp;", 100) + "</string>", 4000) + "</array>"),
         nullptr, [](const QVariant& v) { return v.toList().last().toString() == QString(100, u'&'); }},
        {"a thousand entities in a long string",
         xmlList("<string>" + repeated("&#65;", 1000) + QByteArray(100000, 'a') + "</string>"), nullptr,
         [](const QVariant& v) { return v.toString() == QString(1000, u'A') + QString(100000, u'a'); }},
        {"XML dictionary of 32,000 keys", xmlList(xmlDict(32000)), nullptr,
         [](const QVariant& v) { return v.toMap().size() == 32000 && v.toMap().value("k31999").toBool(); }},
        {"XML dictionary of 16,384 keys of one hash bucket", xmlList(collidingKeysDict(16384, 478)), nullptr,
         [](const QVariant& v) { return v.toMap().size() == 16384; }},
    };
    for (const Row& r : rows) {
        const std::optional<QVariant> out = expectReadOrRefused(r.name, r.bytes, r.error);
        // Refused rows leave their function empty, and calling an empty std::function throws, so
        // it is reached only for rows without an error.
        if (!r.error) {
            // The optional is tested first because a row that was wrongly refused gives no value
            // to pass on.
            EXPECT_TRUE(out && r.whole(*out)) << r.name;
        }
    }
}

// Of a dictionary at the root only the items under the keys asked for are kept; the others are read all the
// same, and refuse the file with the reason the whole read gives.
TEST(PList, ReadingSomeKeysKeepsOnlyThemAndReadsTheRest) {
    QTemporaryDir dir;
    const QString path = dir.filePath("some.plist");
    // The choice applies to the keys of the root alone. In the first row the "a" inside the
    // dropped "d" is not kept, while "x" inside the kept "a" is. A root that is an array comes
    // back whole.
    const QStringList keys{"a", "c"};
    struct Row {
        const char* name;
        QByteArray bytes;
        const char* error;  // null: read, as `value`
        QVariant value;
    } rows[] = {
        {"other keys dropped, the values of kept keys whole",
         xmlList(
             "<dict><key>a</key><dict><key>x</key><true/></dict><key>b</key><array><string>s</string>"
             "</array><key>c</key><integer>3</integer><key>d</key><dict><key>a</key><true/></dict></dict>"),
         nullptr, QVariantMap{{"a", QVariantMap{{"x", true}}}, {"c", qlonglong(3)}}},
        {"kept keys after a longer one not kept, in a text spelled for its control character",
         xmlList("<dict><key>bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb</key><string>\x01</string><key>a</key>"
                 "<string>y</string><key>b</key><true/><key><![CDATA[c]]></key><integer>1</integer></dict>"),
         nullptr, QVariantMap{{"a", "y"}, {"c", qlonglong(1)}}},
        {"a key not kept, last and without its value",
         xmlList("<dict><key>a</key><true/><key>z</key></dict>"), nullptr, QVariantMap{{"a", true}}},
        {"the last of a kept key's duplicates",
         xmlList("<dict><key>a</key><integer>1</integer><key>b</key><true/><key>a</key><integer>2</integer>"
                 "</dict>"),
         nullptr, QVariantMap{{"a", qlonglong(2)}}},
        {"a root that is no dictionary", xmlList("<array><dict><key>b</key><true/></dict></array>"), nullptr,
         QVariantList{QVariantMap{{"b", true}}}},
        {"a date out of range under another key",
         xmlList(
             "<dict><key>b</key><array><date>0000-01-01T00:00:00Z</date></array><key>a</key><true/></dict>"),
         "out of range",
         {}},
        {"an unknown element under another key",
         xmlList("<dict><key>b</key><dict><key>x</key><set/></dict><key>a</key><true/></dict>"),
         "unknown element",
         {}},
        {"a value without its key under another key",
         xmlList("<dict><key>b</key><dict><true/></dict></dict>"),
         "without its key",
         {}},
        {"an element inside a string under another key",
         xmlList("<dict><key>b</key><string>x<true/></string></dict>"),
         "inside a value",
         {}},
    };
    for (const Row& r : rows) {
        QFile f(path);
        // The same path is used for each row, and Truncate clears it first, so that a shorter text
        // is not followed by the tail of the one before.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(r.bytes);
        // Closing flushes the buffered bytes. The QFile is still in scope when the path is read
        // below, so without this the reader could find an empty or partial file.
        f.close();
        QVariant some, all;
        QString why, allWhy;
        const bool read = plist::readFile(path, keys, &some, &why);
        // Expected to equal the outcome of the selective read, whichever that was; whether it is
        // the right outcome is checked below.
        EXPECT_EQ(plist::readFile(path, &all, &allWhy), read) << r.name;
        if (r.error) {
            EXPECT_FALSE(read) << r.name;
            EXPECT_TRUE(why.contains(QLatin1String(r.error))) << r.name << ": " << why.toStdString();
            // The full text is compared here, unlike the line above: both ways of reading must
            // report the same problem in the same words.
            EXPECT_EQ(why, allWhy) << r.name;
        } else {
            EXPECT_TRUE(read) << r.name << ": " << why.toStdString();
            EXPECT_EQ(some, r.value) << r.name;
        }
    }
}

// A date is a double in the library; only its 32-bit getter and setter stop at 1932 and 2069.
TEST(PList, DatesKeepTheirValueOverTheWholeRange) {
    const auto utc = [](int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
        return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), QTimeZone::utc());
    };
    // Whole seconds: the XML form has no fraction.
    const QDateTime dates[] = {
        utc(1, 1, 1),
        utc(1900, 1, 1),
        utc(1932, 12, 13, 20, 45, 51),  // one second before the 32-bit seconds end
        utc(1932, 12, 13, 20, 45, 52),
        utc(2000, 12, 31, 23, 59, 59),
        utc(2001, 1, 1),
        utc(2069, 1, 19, 3, 14, 7),
        utc(2069, 1, 19, 3, 14, 8),  // one second past
        utc(2100, 6, 1, 12),
        utc(9999, 12, 31, 23, 59, 59),
    };
    QTemporaryDir dir;
    const QString path = dir.path() + "/profile.xml";
    // Each date is saved over the previous one under the same path, so a save that did nothing
    // would show up as the previous date coming back.
    for (const QDateTime& when : dates) {
        QString error;
        ASSERT_TRUE(plist::saveFile(path, QVariantMap{{"when", when}}, &error)) << error.toStdString();
        QVariant back;
        ASSERT_TRUE(plist::readFile(path, &back, &error)) << error.toStdString();
        EXPECT_EQ(back.toMap().value("when").toDateTime(), when) << when.toString(Qt::ISODate).toStdString();
    }

    // A binary list holds the fraction too, on either side of the epoch.
    const auto binaryDate = [](double seconds) {
        // The bits of the double are copied unchanged into an integer so that bigEndian can write
        // them high byte first, as a date object needs after its marker 0x33. A conversion by
        // value would lose the fraction.
        quint64 bits = 0;
        memcpy(&bits, &seconds, sizeof bits);
        return bplist({"\x33" + bigEndian(bits, 8)});
    };
    // Negative seconds count back from midnight on 1 January 2001: -1.75 is 1.75 s before it, so
    // 23:59:58.250 on 31 December. Cutting the number to -1 and adding the fraction would give
    // another time, which is why both signs are tried.
    struct Row {
        double seconds;
        QDateTime expected;  // invalid: refused
    } rows[] = {
        {-0.25, utc(2000, 12, 31, 23, 59, 59, 750)},  // the 32-bit form says 0 s and +0.25
        {0.25, utc(2001, 1, 1, 0, 0, 0, 250)},
        {-1.75, utc(2000, 12, 31, 23, 59, 58, 250)},     // -1 s and 0.75
        {-2147483648.0, utc(1932, 12, 13, 20, 45, 52)},  // the lowest 32-bit seconds, also its "out of range"
        {2147483647.5, utc(2069, 1, 19, 3, 14, 7, 500)},
        {-3e9 - 0.5, utc(1905, 12, 8, 18, 39, 59, 500)},
        {3e9 + 0.5, utc(2096, 1, 25, 5, 20, 0, 500)},
        {1e300, {}},
        {std::numeric_limits<double>::quiet_NaN(), {}},
    };
    for (const Row& r : rows) {
        QVariant out;
        QString error;
        const bool ok = plist::fromXml(binaryDate(r.seconds), &out, &error);
        if (!r.expected.isValid()) {
            EXPECT_FALSE(ok) << r.seconds;
            // Covers a number far too large for a date as well as a NaN, which compares false with
            // any limit and so could slip through a test written the wrong way round.
            EXPECT_TRUE(error.contains("out of range")) << error.toStdString();
            continue;
        }
        ASSERT_TRUE(ok) << r.seconds << error.toStdString();
        EXPECT_EQ(out.toDateTime(), r.expected)
            << r.seconds << " " << out.toDateTime().toString(Qt::ISODateWithMs).toStdString();
    }

    QByteArray xml;
    QString error;
    // The writer has a bound too. The last second of the year 9999 was saved and read back above,
    // and this date, one second later, is refused.
    EXPECT_FALSE(plist::toXml(QVariantMap{{"when", utc(10000, 1, 1)}}, &xml, &error));
    EXPECT_TRUE(error.contains("out of range")) << error.toStdString();
}

// The two files that used to abort every start: in a child process, so that an abort fails this test
// instead of ending the run.
TEST(PListDeathTest, FilesThatAbortedTheLibraryAreRefusedQuietly) {
    // In this style the child starts the test program anew and runs this test up to the statement,
    // instead of continuing from a fork. It therefore makes its own folder and file before it
    // reads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const QByteArray& bytes : {stringInHeader(), keyInHeader()}) {
        QTemporaryDir dir;
        const QString path = dir.path() + "/settings.xml";
        writeAll(path, bytes);
        // The child exits with 0 when the file is refused and 1 when it is read. An abort ends it
        // by a signal and with no exit code, so it does not match either. The empty pattern
        // accepts whatever the child prints.
        EXPECT_EXIT(
            {
                QVariant out;
                std::exit(plist::readFile(path, &out) ? 1 : 0);
            },
            testing::ExitedWithCode(0), "")
            << bytes.size();
    }
}

// Three saves fail for different reasons: a value of a type the format does not have, a list
// larger than the reader accepts, and a folder standing at the target path. After the first two
// the earlier file must be unchanged to the byte.
TEST(PList, FailedSaveKeepsTheOldFile) {
    QTemporaryDir dir;
    const QString path = dir.path() + "/settings.xml";
    ASSERT_TRUE(plist::saveFile(path, QVariantMap{{"keep", QString("me")}}));
    // Taken as raw bytes and not as a tree, so that even a rewrite with the same values would be
    // noticed if it changed the text.
    const QByteArray before = readAll(path);

    QString error;
    EXPECT_FALSE(plist::saveFile(path, QVariantMap{{"bad", QPoint(1, 2)}}, &error));
    // The message has to name the offending type, which is what helps to find the value in a large
    // tree.
    EXPECT_TRUE(error.contains("QPoint")) << error.toStdString();
    EXPECT_EQ(readAll(path), before);

    // More values than a read takes.
    EXPECT_FALSE(plist::saveFile(path, QVariantMap{{"many", QVariantList(70000, true)}}, &error));
    // 70000 values are above the bound of 65536 nodes. The values themselves could be written, but
    // the save is refused because the file could not be loaded again.
    EXPECT_TRUE(error.contains("would not read back")) << error.toStdString();
    EXPECT_EQ(readAll(path), before);

    EXPECT_FALSE(plist::saveFile(dir.path(), QVariantMap{{"a", 1}}, &error));  // a folder is in the way
    // Listing the folder after the three failures also covers the two before: whatever a save
    // creates on the way must be gone again, with the first file as the one left.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"settings.xml"});  // no temporary left
}

// Two ways for reading by path to fail: there is no file, or there is one whose content is
// unfinished XML.
TEST(PList, MissingOrUnreadableFileReportsError) {
    QTemporaryDir dir;
    QVariant out;
    QString error;
    EXPECT_FALSE(plist::readFile(dir.path() + "/none.xml", &out, &error));
    // The reason must mention the file's name, since the caller may be reading several.
    EXPECT_TRUE(error.contains("none.xml"));
    writeAll(dir.path() + "/junk.xml", "<plist><dict>");
    EXPECT_FALSE(plist::readFile(dir.path() + "/junk.xml", &out, &error));
}
