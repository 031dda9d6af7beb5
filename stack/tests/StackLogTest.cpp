/*
 * Checks what StackLog makes of text full of control characters and of repeated lines, on its two
 * ways out: a sink and standard error. The sink and the run of repeats outlive a single test, so a
 * sink set here is cleared again, and a different line is written first to end an earlier run.
 * That line has to come before the StderrCapture, or its output would be part of the captured
 * text.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/LogLine.h"
#include "stack/StackLog.h"
#include "testing/StderrCapture.h"

namespace {

using qp::stack::StackLog;

const std::string& hugeText() {
    // 36 bytes, with U+0085 and U+2029 in UTF-8 at their end, then 10485760 newlines: `told` is
    // "(10485796 bytes)". There is no NUL among them, so the %s of writef takes the whole text.
    static const std::string text =
        "reason\nSIP/2.0 200 forged\r\x1b[2J\x7f\xC2\x85\xE2\x80\xA9" + std::string(10 * 1024 * 1024, '\n');
    return text;
}

// Whatever a caller writes, the sink (or standard error without one) gets one bounded line: escaped, cut,
// the whole size told.
TEST(StackLogTest, EveryLineIsOneBoundedLineWithOrWithoutASink) {
    const std::string told = "(" + std::to_string(hugeText().size()) + " bytes)";
    const std::string head = "reason\\nSIP/2.0 200 forged\\r\\x1b[2J\\x7f\\u0085\\u2029\\n";
    const std::vector<std::pair<const char*, std::function<void()>>> writes = {
        {"write", [] { StackLog::write(1, "reg\nforged", hugeText()); }},
        {"writef", [] { StackLog::writef(1, "reg\nforged", "%s", hugeText().c_str()); }},
    };
    for (const auto& [name, write] : writes) {
        SCOPED_TRACE(name);
        std::vector<std::string> lines;
        StackLog::setSink([&](int, std::string_view sender, std::string_view text) {
            lines.push_back(std::string(sender) + " " + std::string(text));
        });
        write();
        StackLog::setSink({});
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].rfind("reg\\nforged " + head, 0), 0u) << lines[0].substr(0, 80);
        // 64 bytes are allowed for the sender and 1 for the space this test's sink puts after it.
        // Standard error has ": " there, hence the 2 further down.
        EXPECT_LE(lines[0].size(), 64 + 1 + qp::logline::kMaxBytes);
        EXPECT_EQ(lines[0].substr(lines[0].size() - told.size()), told);

        StackLog::write(1, "test", "before the capture");  // ends repeats an earlier test may have left
        testkit::StderrCapture capture;
        write();
        StackLog::write(1, "other", "line");  // ends the repeats the next case may start
        const std::string out = capture.text();
        // A newline that got through unescaped would end the line here, and what follows it would
        // fail the comparison with "other: line\n".
        const size_t end = out.find('\n');
        ASSERT_NE(end, std::string::npos);
        EXPECT_EQ(out.substr(end + 1), "other: line\n");
        const std::string line = out.substr(0, end);
        EXPECT_EQ(line.rfind("reg\\nforged: " + head, 0), 0u) << line.substr(0, 80);
        EXPECT_LE(line.size(), 64 + 2 + qp::logline::kMaxBytes);
        EXPECT_EQ(line.substr(line.size() - told.size()), told);
    }
}

TEST(StackLogTest, RepeatsOnStandardErrorAreFolded) {
    StackLog::write(1, "test", "before the capture");  // ends repeats an earlier test may have left
    testkit::StderrCapture capture;
    for (int i = 0; i < 1000; ++i) {
        StackLog::write(1, "libre", "tcp: connection refused");
    }
    // A different text ends the run: of 1000 equal writes the first is printed and 999 are
    // counted, and the count comes out before this line.
    StackLog::write(1, "libre", "tcp: connected");
    EXPECT_EQ(capture.text(),
              "libre: tcp: connection refused\nlast line repeated 999 times\nlibre: tcp: connected\n");
}

}  // namespace
