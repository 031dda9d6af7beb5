/*
 * Checks that text bound for a log comes out as one bounded line and that repeats are counted
 * instead of written. A table drives oneLine() over plain, escaped, malformed and oversized texts,
 * and each result is passed through again to show that escaping is stable. The folding test plays
 * a sink: it asks admit() before writing, puts a summary first, and flushes at the end.
 */
#include "base/LogLine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using qp::logline::oneLine;

namespace {

const std::string kTenMiB(10 * 1024 * 1024, 'x');

TEST(LogLineTest, EscapesAndCuts) {
    struct Case {
        const char* name;
        std::string text;
        size_t maxBytes;
        std::string expected;
        size_t wholeBytes = 0;  // a head of a longer text
    };
    // Three bytes long, so the note takes 12 bytes plus the digits of the length: 14 for a 50-byte
    // text, which leaves 16 of a bound of 30.
    const std::string ellipsis = "\xE2\x80\xA6";
    const std::vector<Case> cases = {
        {"plain text as it is", "SYS: started", 100, "SYS: started"},
        {"UTF-8 as it is", "caf\xC3\xA9 \xE2\x82\xAC", 100, "caf\xC3\xA9 \xE2\x82\xAC"},
        {"line breaks and tab", "one\r\ntwo\tthree", 100, "one\\r\\ntwo\\tthree"},
        {"forged line", "name\nSYS: forged", 100, "name\\nSYS: forged"},
        {"other C0, DEL", std::string("a\0b\x1b[2J\x7f", 8), 100, "a\\x00b\\x1b[2J\\x7f"},
        {"C1 controls",
         "a\xC2\x85"
         "b\xC2\x9b",
         100, "a\\u0085b\\u009b"},
        {"line and paragraph separators",
         "a\xE2\x80\xA8"
         "b\xE2\x80\xA9",
         100, "a\\u2028b\\u2029"},
        {"bytes that are not UTF-8", "a\xff\xC0\xAF\xED\xA0\x80\xE2\x82", 100,
         "a\\xff\\xc0\\xaf\\xed\\xa0\\x80\\xe2\\x82"},
        {"fits exactly", std::string(20, 'y'), 20, std::string(20, 'y')},
        {"cut with the whole length told", std::string(50, 'y'), 30,
         std::string(16, 'y') + ellipsis + " (50 bytes)"},
        {"never inside a character", std::string(20, 'y') + "\xE2\x82\xAC\xE2\x82\xAC" + std::string(20, 'z'),
         34, std::string(20, 'y') + ellipsis + " (46 bytes)"},
        {"never inside an escape", std::string(16, 'y') + "\n\n\n" + std::string(20, 'z'), 34,
         std::string(16, 'y') + "\\n\\n" + ellipsis + " (39 bytes)"},
        {"ten MiB", kTenMiB, 2048, std::string(2048 - 20, 'x') + ellipsis + " (10485760 bytes)"},
        {"ten MiB of line feeds", std::string(10 * 1024 * 1024, '\n'), 40,
         "\\n\\n\\n\\n\\n\\n\\n\\n\\n\\n" + ellipsis + " (10485760 bytes)"},
        {"a formatter's head of a longer text", "abc\n", 100, "abc\\n" + ellipsis + " (5000 bytes)", 5000},
    };
    for (const Case& c : cases) {
        const std::string line = oneLine(c.text, c.maxBytes, c.wholeBytes);
        EXPECT_EQ(line, c.expected) << c.name;
        // Holds because each bound that causes a cut here is larger than its note; append() writes
        // the note whole even when it exceeds the bound.
        EXPECT_LE(line.size(), c.maxBytes) << c.name;
        // An escaped line passes again unchanged: a sink may check a line another sink wrote.
        EXPECT_EQ(oneLine(line, c.maxBytes), line) << c.name;
        EXPECT_TRUE(qp::logline::isClean(line, c.maxBytes)) << c.name;
        // isClean() is not told the whole length, so it could accept a head that oneLine() still
        // cuts.
        if (c.wholeBytes == 0) {
            EXPECT_EQ(qp::logline::isClean(c.text, c.maxBytes), line == c.text) << c.name;
        }
    }
}

TEST(LogLineTest, RepeatsFoldIntoOneCountingLine) {
    qp::logline::RepeatFolder folder;
    std::vector<std::string> written;
    const auto write = [&](const std::string& line) {
        std::string summary;
        if (folder.admit(line, summary)) {
            if (!summary.empty()) {
                written.push_back(summary);
            }
            written.push_back(line);
        }
    };
    for (int i = 0; i < 1000; ++i) {
        write("busy");
    }
    // A different key ends the run: the first of the 1000 lines was written, and admit() now
    // returns the count of the other 999.
    write("other");
    write("busy");
    write("busy");
    // No later line brings out the last count, so the sink has to ask for it.
    written.push_back(folder.flush());
    EXPECT_EQ(folder.flush(), "");
    const std::vector<std::string> expected = {"busy", "last line repeated 999 times", "other", "busy",
                                               "last line repeated 1 times"};
    EXPECT_EQ(written, expected);
}

}  // namespace
