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
