// QorPhone's windows across a restart, as a user sees them: two windows opened with real input (a menu
// item clicked, a toolbar button clicked), Quit by SIGTERM, a second start on the same data folder, and
// both windows show again. No registrar and no API server answer: the windows need neither.
#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QString>

#include "app/main/tests/E2eAccount.h"
#include "app/main/tests/E2eHarness.h"
#include "stack/tests/SippPeer.h"
#include "testing/TestTiming.h"

using namespace std::chrono_literals;

namespace {

// Whether the probe lists a visible top-level window with this title.
bool showsWindow(const QString& screen, const QString& title) {
    const QRegularExpression re(QStringLiteral("^window \\S*: %1$").arg(QRegularExpression::escape(title)),
                                QRegularExpression::MultilineOption);
    return re.match(screen).hasMatch();
}

struct E2eWindows : ::testing::Test {
    void SetUp() override {
        QString error;
        ASSERT_TRUE(x.start(&error)) << error.toStdString();
        using qp::stack::test::freePort;
        ASSERT_TRUE(e2e::importAccount(phone, freePort(),
                                       QStringLiteral("http://127.0.0.1:%1").arg(freePort()), &error))
            << error.toStdString();
    }
    void start() {
        // The probe file of the run before must not answer for this one.
        QFile::remove(phone.dataDir() + QStringLiteral("/screen.txt"));
        QString error;
        ASSERT_TRUE(phone.start(x.display(), &error)) << error.toStdString();
        // Nothing answers for the account: the main window's menu bar says the program is up.
        ASSERT_TRUE(e2e::waitUntil(
            [&] {
                return e2e::probeText(phone.screen(), QStringLiteral("QMenuBar"), QStringLiteral("Phone"))
                    .found;
            },
            qp::test::kSessionBound))
            << diagnostics();
        window = e2e::visibleWindow(x.display(), phone.pid());
        ASSERT_FALSE(window.isEmpty()) << diagnostics();
    }
    // Clicks the centre of what the probe shows (retried while it does not show yet).
    bool clickOn(const std::function<e2e::ProbeItem()>& find) {
        return e2e::waitUntil(
            [&] {
                const e2e::ProbeItem item = find();
                return item.found &&
                       e2e::click(x.display(), item.x + item.width / 2, item.y + item.height / 2);
            },
            qp::test::kStepBound);
    }
    std::string diagnostics() {
        return "\n--- screen ---\n" + phone.screen().toStdString() + "\n--- log ---\n" +
               phone.log().toStdString() + "\n--- output ---\n" + phone.output().toStdString();
    }

    e2e::XServer x;
    e2e::Phone phone;
    QString window;
};

TEST_F(E2eWindows, WindowsOpenAtQuitShowAgainAfterTheNextStart) {
    ASSERT_NO_FATAL_FAILURE(start());
    const QString greetings = QStringLiteral("Greetings");
    const QString switchboard = QStringLiteral("Switchboard");             // the window's title
    const QString switchboardButton = QStringLiteral("Open switchboard");  // the toolbar button's tooltip

    // Phone ▸ Greetings… from the main window's menu bar.
    ASSERT_TRUE(clickOn([&] {
        return e2e::probeText(phone.screen(), QStringLiteral("QMenuBar"), QStringLiteral("Phone"));
    })) << diagnostics();
    ASSERT_TRUE(clickOn([&] {
        return e2e::probeText(phone.screen(), QStringLiteral("QMenu"), greetings + QStringLiteral("..."));
    })) << diagnostics();
    ASSERT_TRUE(phone.waitForScreen(QStringLiteral(": ") + greetings, qp::test::kSessionBound))
        << diagnostics();
    ASSERT_TRUE(
        e2e::waitUntil([&] { return showsWindow(phone.screen(), greetings); }, qp::test::kSessionBound))
        << diagnostics();

    // The switchboard from the main window's toolbar button.
    ASSERT_TRUE(clickOn([&] {
        return e2e::probeText(phone.screen(), QStringLiteral("FancyButton"), switchboardButton);
    })) << diagnostics();
    ASSERT_TRUE(
        e2e::waitUntil([&] { return showsWindow(phone.screen(), switchboard); }, qp::test::kSessionBound))
        << diagnostics();

    EXPECT_EQ(phone.stop(), 0) << diagnostics();
    EXPECT_TRUE(phone.log().contains(QStringLiteral("APP: App will terminate"))) << diagnostics();

    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_TRUE(e2e::waitUntil(
        [&] { return showsWindow(phone.screen(), greetings) && showsWindow(phone.screen(), switchboard); },
        qp::test::kSessionBound))
        << diagnostics();
    // Every text on the screen, the windows' included, is words, not a translation key.
    EXPECT_EQ(e2e::rawKeys(phone.screen()), QStringList()) << diagnostics();
    QString error;
    EXPECT_TRUE(x.screenshot(QStringLiteral(QP_SCREENSHOT_DIR "/windows-restored.png"), &error))
        << error.toStdString();
    EXPECT_EQ(phone.stop(), 0) << diagnostics();
}

}  // namespace
