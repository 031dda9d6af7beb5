// XML property lists: our reader (app/core/PListXml, through plist::fromXml) against its bounds and against
// libplist's own reader, which read these files before it.
//
// Every input: what is read nests at most kMaxDepth deep and holds at most kMaxNodes values, in the run's
// time and memory limits; the reader's pass without a tree (taken first for a text past the element bound,
// which inputs this small never are) gives the same answer, and so does a read keeping some keys of a
// dictionary at the root, which keeps those items. Inputs stay small here, for speed and for the
// library; the plist harness builds lists of up to the size cap from recipes and checks the same bounds.
// Inputs of up to kCompareBytes, small enough for the library: where both read, the trees are equal; where
// only one reads, or the trees differ, the input shows one of the reasons stated below, each a way in which
// the library is not an XML reader or reads a value's text otherwise.
#include <QByteArray>
#include <QDateTime>
#include <QRegularExpression>
#include <QVariant>
#include <cmath>
#include <cstring>

#include "app/core/PList.h"
#include "app/core/PListCheck.h"
#include "app/core/PListReference.h"
#include "app/core/PListXml.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/SameTree.h"

namespace {

constexpr qsizetype kCompareBytes = 16 * 1024;

struct Shape {
    int depth = 0;
    quint64 nodes = 0;
};

void measure(const QVariant& v, int depth, Shape* s) {
    ++s->nodes;
    s->depth = std::max(s->depth, depth);
    if (v.typeId() == QMetaType::QVariantList) {
        for (const QVariant& c : v.toList())
            measure(c, depth + 1, s);
    } else if (v.typeId() == QMetaType::QVariantMap) {
        for (const QVariant& c : v.toMap())
            measure(c, depth + 1, s);
    }
}

bool has(const QByteArray& text, const QString& pattern) {
    return QRegularExpression(pattern).match(QString::fromLatin1(text)).hasMatch();
}

// The text of some element named by `elements` ("integer|real"), up to its end tag, holds `pattern`.
bool inText(const QByteArray& text, const QString& elements, const QString& pattern) {
    return has(text, QStringLiteral("<(%1)[\\s>](?:[^<]|<(?!/(?:%1)))*%2").arg(elements, pattern));
}

const QString kNumbers = QStringLiteral("integer|real|date|data");

// Where the library cuts the text into tags otherwise than XML, whatever the outcome: a single-quoted
// attribute value holding '>' or '"' (the library skips only double-quoted text, from a '"' to the next), a
// double quote in a processing instruction (from which it looks for another before the instruction's end);
// in a DOCTYPE, white space between the internal subset's ']' and the '>' (the library looks for "]>"), a
// single quote, or a comment or processing instruction in the internal subset (all of it is text to the
// library, which looks for "]>" past double-quoted text only).
const char* tagsDiffer(const QByteArray& text) {
    if (has(text, QStringLiteral("=\\s*'[^']*[>\"]")))
        return "a single-quoted attribute value";
    if (has(text, QStringLiteral("<\\?(?:[^?]|\\?(?!>))*\"")))
        return "a processing instruction holding a double quote";
    if (has(text, QStringLiteral("\\]\\s+>")))
        return "white space closing a DOCTYPE's internal subset";
    if (has(text, QStringLiteral("<!DOCTYPE[^\\[>]*'")))
        return "a single quote in a DOCTYPE";
    if (has(text, QStringLiteral("<!DOCTYPE[^\\[>]*\\[[^\\]]*('|<!--|<\\?)")))
        return "a single quote, comment or processing instruction in an internal subset";
    return nullptr;
}

// Why the library may read nothing where we read a tree: fewer than 8 bytes, which it does not look at; the
// byte-order mark it does not skip; a character reference of more than 8 characters (leading zeros), which it
// refuses; a character reference to white space between elements, which is white space to XML and to us, but
// no tag to the library.
const char* onlyWeRead(const QByteArray& text) {
    if (text.size() < 8)
        return "shorter than a binary list's magic";
    if (text.startsWith("\xEF\xBB\xBF"))
        return "byte-order mark";
    if (has(text, QStringLiteral("&#[xX]?[0-9a-fA-F]{7,};")))
        return "long character reference";
    if (has(text, QStringLiteral("&#(0*(9|10|13|32)|x0*(9|a|A|d|D|20));")))
        return "a character reference to white space";
    return tagsDiffer(text);
}

// Why the library's tree may differ from ours: it reads a number's, date's or data's text raw, entities
// and all, and it reads the text of a date or data cut into parts by a comment or CDATA section otherwise;
// it measures a date's text in bytes, where we see a byte of no UTF-8 character as U+FFFD; an empty <date/>
// is 2001 to it, 1970 to us; a string of its tree that begins with U+FEFF lost that character when it was
// decoded on its own (QString::fromUtf8 takes it for a byte-order mark), and keeps it in ours.
const char* treesMayDiffer(const QByteArray& text) {
    if (text.indexOf("\xEF\xBB\xBF", 1) > 0)
        return "U+FEFF inside";
    if (inText(text, kNumbers, QStringLiteral("&")))
        return "a reference in a number's text";
    if (inText(text, kNumbers, QStringLiteral("<!")))
        return "a comment or CDATA section in a number's text";
    if (inText(text, QStringLiteral("date"), QStringLiteral("[\\x{80}-\\x{ff}]")))
        return "a date's text beyond ASCII";
    if (has(text, QStringLiteral("<date\\s*/>")))
        return "an empty date element";
    return tagsDiffer(text);
}

// Our reasons for refusing what the library reads: a bound (the XML reader's too: attributes, the length of a
// tag or name), a DTD internal subset, or not being a well-formed XML property list.
bool statedRefusal(const QString& why) {
    static const char* const kReasons[] = {
        "nested too deeply", "too large",
        "not a well-formed", "property list refused",
        "undeclared entity", "more after its value",
        "<plist> inside",    "CDATA section outside",
        "out of range",
    };
    for (const char* r : kReasons)
        if (why.contains(QLatin1String(r)))
            return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    if (bytes.startsWith("bplist"))
        return 0;  // the plist harness's
    QVariant ours;
    QString why;
    const bool read = plist::fromXml(bytes, &ours, &why);
    if (read) {
        Shape s;
        measure(ours, 0, &s);
        if (s.depth > plist::check::kMaxDepth || s.nodes > plist::check::kMaxNodes)
            fuzz::fail("read past the bounds: depth %d, %llu nodes", s.depth,
                       static_cast<unsigned long long>(s.nodes));
    } else if (why.isEmpty()) {
        fuzz::fail("refused without a reason");
    }
    if (!bytes.isEmpty() && !bytes.contains('\0')) {
        // The pass without a tree, taken first for a text past the element bound, decides as the read does.
        QVariant direct, checked;
        QString directWhy, checkedWhy;
        const bool directRead = plist::xml::read(bytes, &direct, &directWhy);
        if (plist::xml::readCheckingFirst(bytes, &checked, &checkedWhy) != directRead ||
            checkedWhy != directWhy || (directRead && !fuzz::sameTree(checked, direct)))
            fuzz::fail("the pass without a tree decides otherwise (%s | %s):\n%s", qPrintable(directWhy),
                       qPrintable(checkedWhy), bytes.left(2048).constData());
        // Keeping some keys of a dictionary at the root (every other one of those read, and one never
        // there) decides as the whole read does and keeps those items of its tree.
        QStringList keys{QStringLiteral("k")};
        if (directRead && direct.typeId() == QMetaType::QVariantMap) {
            const QStringList all = direct.toMap().keys();
            for (qsizetype i = 0; i < all.size(); i += 2)
                keys << all[i];
        }
        QVariant some;
        QString someWhy;
        const bool someRead = plist::xml::read(bytes, &some, &someWhy, &keys);
        QVariant expected = direct;
        if (directRead && direct.typeId() == QMetaType::QVariantMap) {
            QVariantMap kept;
            const QVariantMap all = direct.toMap();
            for (const QString& k : keys)
                if (all.contains(k))
                    kept.insert(k, all.value(k));
            expected = kept;
        }
        if (someRead != directRead || someWhy != directWhy || (directRead && !fuzz::sameTree(some, expected)))
            fuzz::fail("keeping some keys decides otherwise (%s | %s):\n%s", qPrintable(directWhy),
                       qPrintable(someWhy), bytes.left(2048).constData());
    }
    if (bytes.size() > kCompareBytes || bytes.contains('\0'))
        return 0;
    QVariant theirs;
    QString theirWhy;
    const bool theyRead = plist::reference::fromLibrary(bytes, &theirs, &theirWhy);
    if (read && theyRead) {
        if (!fuzz::sameTree(ours, theirs) && !treesMayDiffer(bytes))
            fuzz::fail("the trees differ:\n%s", bytes.left(2048).constData());
    } else if (read) {
        // Text read otherwise may make a date the library cannot hold.
        if (!onlyWeRead(bytes) &&
            !(treesMayDiffer(bytes) && theirWhy.contains(QLatin1String("out of range"))))
            fuzz::fail("only we read it:\n%s", bytes.left(2048).constData());
    } else if (theyRead) {
        if (!statedRefusal(why) && !tagsDiffer(bytes))
            fuzz::fail("only the library reads it (%s):\n%s", qPrintable(why), bytes.left(2048).constData());
    }
    return 0;
}
