// PBX texts cut to a record's length: never inside a UTF-8 sequence or a surrogate pair.
#include <gtest/gtest.h>

#include "app/model/RecordText.h"

#include <string>

namespace {

std::string repeat(const std::string& unit, size_t bytes) {
    std::string s;
    s.reserve(bytes + unit.size());
    while (s.size() < bytes) {
        s += unit;
    }
    return s;
}

}  // namespace

TEST(RecordTextTest, LongTextsAreCutOnWholeCharacters) {
    constexpr size_t kMiB = 1 << 20;
    struct Case {
        const char* what;
        std::string utf8;
        qsizetype max;
    } cases[] = {
        {"ascii", repeat("A", kMiB), recordtext::kField},
        {"one past the limit", repeat("A", size_t(recordtext::kField) + 1), recordtext::kField},
        {"two-byte", repeat("\xC3\xA9", kMiB), recordtext::kField},
        {"three-byte", repeat("\xE2\x82\xAC", kMiB), recordtext::kField},
        // The pairs start on odd units after the "a", then on even ones: one of the two limits falls
        // inside a pair.
        {"pairs, odd", "a" + repeat("\xF0\x9F\x98\x80", kMiB), recordtext::kField},
        {"pairs, even", repeat("\xF0\x9F\x98\x80", kMiB), recordtext::kField},
        {"pairs, other limit", repeat("\xF0\x9F\x98\x80", kMiB), recordtext::kField + 1},
        {"mixed", repeat("x\xE2\x82\xAC\xF0\x9F\x98\x80\xC3\xA9", kMiB), 7},
        {"chat", repeat("word ", kMiB), recordtext::kChat},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const QString full = QString::fromStdString(k.utf8);
        const QString got = recordtext::fromUtf8(k.utf8, k.max);
        ASSERT_LE(got.size(), k.max);
        ASSERT_GE(got.size(), k.max - 1);  // at most the half of a pair is given up
        EXPECT_EQ(got.back(), QChar(0x2026));
        const QString kept = got.chopped(1);
        EXPECT_TRUE(full.startsWith(kept));
        EXPECT_TRUE(kept.isValidUtf16());
        EXPECT_EQ(recordtext::cut(full, k.max), got);
    }
}

TEST(RecordTextTest, TextsThatFitAreKeptAsTheyCame) {
    const std::string cases[] = {"", "Anna", "M\xC3\xBCller \xF0\x9F\x98\x80",
                                 std::string(size_t(recordtext::kField), 'A'),
                                 // 3 bytes a character: more bytes than the limit, fewer characters.
                                 repeat("\xE2\x82\xAC", size_t(recordtext::kField) * 3 - 3), "bad \xC3 byte"};
    for (const std::string& s : cases) {
        EXPECT_EQ(recordtext::fromUtf8(s), QString::fromStdString(s)) << s.size();
    }
}

// A run of stray continuation bytes has no sequence start to go back to: it is cut where it is, into
// replacement characters, and not dropped.
TEST(RecordTextTest, MalformedRunIsCutNotLost) {
    const QString got = recordtext::fromUtf8(std::string(1 << 20, '\x80'));
    EXPECT_EQ(got.size(), recordtext::kField);
    EXPECT_EQ(got.front(), QChar(QChar::ReplacementCharacter));
}

// A text from outside in a log line: one line, a few hundred characters at most, and when it was cut the
// length of the whole, in the unit it came in.
TEST(RecordTextTest, LogTextsAreOneBoundedLineThatTellsTheWholeLength) {
    constexpr size_t kTenMiB = size_t(10) << 20;
    const std::string euros = repeat("\xE2\x82\xAC", kTenMiB);
    struct Case {
        const char* what;
        QString got;
        QString start;  // the line starts with this, whole
        QString end;    // and ends with this
    } cases[] = {
        {"short", recordtext::forLog(std::string("Busy")), "Busy", "Busy"},
        {"line breaks", recordtext::forLog(std::string("one\r\ntwo\x7f")), "one\\r\\ntwo\\x7f", "two\\x7f"},
        {"line separators", recordtext::forLog(QString::fromUtf16(u"a\u2028b\u2029")), "a\\u2028b\\u2029",
         "b\\u2029"},
        {"fits, ends in an ellipsis", recordtext::forLog(std::string("wait\xE2\x80\xA6"), 5),
         QString::fromUtf8("wait\xE2\x80\xA6"), QString::fromUtf8("wait\xE2\x80\xA6")},
        {"ten MiB of ASCII", recordtext::forLog(std::string(kTenMiB, 'x')), QString(100, 'x'),
         QStringLiteral("\u2026 (10485760 bytes)")},
        {"ten MiB of three-byte characters", recordtext::forLog(euros), QString(100, QChar(0x20ac)),
         QStringLiteral("\u2026 (%1 bytes)").arg(euros.size())},
        {"forged log line", recordtext::forLog(std::string(300, '\n') + "KLV: forged"),
         QString("\\n").repeated(99), QStringLiteral("\u2026 (311 bytes)")},
        {"a QString", recordtext::forLog(QString(1000, 'y')), QString(100, 'y'),
         QStringLiteral("\u2026 (1000 characters)")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(c.got.startsWith(c.start)) << c.got.left(120).toStdString();
        EXPECT_TRUE(c.got.endsWith(c.end)) << c.got.right(120).toStdString();
        EXPECT_LE(c.got.size(), recordtext::kLog + 24);
        EXPECT_TRUE(c.got.isValidUtf16());
        for (QChar ch : c.got) {
            EXPECT_GE(ch.unicode(), 0x20) << "a control character in the line";
        }
    }
}
