#include <gtest/gtest.h>

#include <QString>
#include <QtGlobal>
#include <functional>
#include <string>
#include <vector>

#include "app/core/CoreLog.h"
#include "base/LogLine.h"
#include "testing/StderrCapture.h"

namespace {

// A chat party's name, a link's number or a Qt warning quoting what a peer sent: ten MiB with line feeds,
// control characters and the Unicode line separators.
QString hugeText() {
    return QStringLiteral("SYS: name\nSYS: forged\r\x1b[2J\x7f") + QChar(0x85) + QChar(0x2028) +
           QChar(0x2029) + QString(10 * 1024 * 1024, QChar('\n'));
}

const std::string kHead = "name\\nSYS: forged\\r\\x1b[2J\\x7f\\u0085\\u2028\\u2029\\n\\n";

// Each way into the system log gives one bounded line: the test sink, standard error (the log file once the
// application redirects it), and Qt's own messages through the handler.
TEST(CoreLogTest, EveryLineIsOneBoundedLine) {
    const QString huge = hugeText();
    const std::string told = "(" + std::to_string(huge.toUtf8().size()) + " bytes)";
    struct Case {
        const char* name;
        std::function<void()> write;
    } cases[] = {
        {"write", [&] { corelog::write(huge); }},
        {"Qt's warning", [&] { qWarning("%s", qUtf8Printable(huge)); }},
    };
    corelog::installQtMessageHandler();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> lines;
        corelog::setSink([&](const QString& line) { lines.push_back(line.toStdString()); });
        c.write();
        corelog::setSink(nullptr);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find(kHead), std::string::npos) << lines[0].substr(0, 80);
        EXPECT_LE(lines[0].size(), qp::logline::kMaxBytes);
        EXPECT_EQ(lines[0].substr(lines[0].size() - told.size()), told);

        testkit::StderrCapture capture;
        c.write();
        corelog::write(QStringLiteral("SYS: next"));
        const std::string out = capture.text();
        const size_t end = out.find('\n');
        ASSERT_NE(end, std::string::npos);
        EXPECT_EQ(out.substr(end + 1), "SYS: next\n");
        const std::string line = out.substr(0, end);
        EXPECT_NE(line.find(kHead), std::string::npos) << line.substr(0, 80);
        EXPECT_LE(line.size(), qp::logline::kMaxBytes);
        EXPECT_EQ(line.substr(line.size() - told.size()), told);
    }
    qInstallMessageHandler(nullptr);
}

// On standard error, where the application's lines go, a repeated line is counted, not written again.
TEST(CoreLogTest, RepeatsAreFolded) {
    testkit::StderrCapture capture;
    for (int i = 0; i < 100; ++i) {
        corelog::write(QStringLiteral("NET: no network"));
    }
    corelog::write(QStringLiteral("NET: network up"));
    EXPECT_EQ(capture.text(), "NET: no network\nlast line repeated 99 times\nNET: network up\n");
}

TEST(CoreLogTest, QuotedTextsAreOneShortLine) {
    EXPECT_EQ(corelog::quoted(QString(30000, '5')),
              QString(200 - 17, '5') + QStringLiteral("\u2026 (30000 bytes)"));
    EXPECT_EQ(corelog::quoted(QStringLiteral("1\n2")), QStringLiteral("1\\n2"));
}

}  // namespace
