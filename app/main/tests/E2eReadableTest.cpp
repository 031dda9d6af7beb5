// What the running program gives the user to read, under Xvfb with openbox as the window manager and real
// X input, read through the program's probe file: a refusal from the PBX and a call the far end cannot take
// (503) are told whole, for at least the three seconds a notice shows, while the line-status field tells the
// line; the welcome and the user manual's alert open centred over the main window. Pictures of each go to
// screenshots/readable-*.png.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QString>
#include <QTemporaryDir>
#include <csignal>

#include "app/main/tests/E2eAccount.h"
#include "app/main/tests/E2eHarness.h"
#include "app/mainwindow/CompactDisplayView.h"
#include "stack/tests/SippPeer.h"
#include "testing/fakepbx/FakePbx.h"

using namespace qp::stack::test;
using namespace std::chrono_literals;

namespace {

const QString kPbxFixture = QStringLiteral(QP_SOURCE_DIR "/app/main/tests/fixtures/e2e_pbx.json");

struct E2eReadable : ::testing::Test {
    void SetUp() override {
        QString error;
        ASSERT_TRUE(x.start(&error)) << error.toStdString();
        ASSERT_TRUE(wm.start(x.display(), &error)) << error.toStdString();
    }
    void TearDown() override { stopPhone(); }
    // SIGTERM while this process keeps serving the fake PBX (a blocking wait would starve it).
    int stopPhone() {
        if (!phone.running())
            return phone.stop();
        ::kill(pid_t(phone.pid()), SIGTERM);
        e2e::waitUntil([&] { return !phone.running(); }, 15s);
        return phone.stop();
    }
    bool clickOn(const std::function<e2e::ProbeItem()>& find) {
        return e2e::waitUntil(
            [&] {
                const e2e::ProbeItem item = find();
                if (!item.found)
                    return false;
                const int cx = item.x + std::min(item.width, 120) / 2, cy = item.y + item.height / 2;
                return e2e::click(x.display(), cx, cy);
            },
            10s);
    }
    void type(const QString& text) {
        e2e::xdotool(x.display(),
                     {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("120"), text});
    }
    void shoot(const QString& name, const QRect& area = {}) {
        QString error;
        EXPECT_TRUE(
            x.screenshot(QStringLiteral(QP_SCREENSHOT_DIR "/readable-%1.png").arg(name), &error, area))
            << error.toStdString();
    }
    std::string diagnostics() {
        return std::string(phone.running() ? "" : "\n--- the phone is not running ---") +
               "\n--- screen ---\n" + phone.screen().toStdString() + "\n--- log ---\n" +
               phone.log().right(6000).toStdString();
    }

    e2e::XServer x;
    e2e::WindowManager wm;
    e2e::Phone phone;
};

// ---- Notices ----

struct E2eNotices : E2eReadable {
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(E2eReadable::SetUp());
        QString error;
        ASSERT_TRUE(sip.start(e2e::registrar("101", "s3cret")) && sip.waitListening()) << sip.errors();
        ASSERT_TRUE(api.state().load(kPbxFixture, &error)) << error.toStdString();
        ASSERT_TRUE(api.listen());
        ASSERT_TRUE(e2e::importAccount(phone, sip.port(), api.baseUrl(), &error)) << error.toStdString();
        ASSERT_TRUE(phone.start(x.display(), &error)) << error.toStdString();
        ASSERT_TRUE(phone.waitForScreen(QStringLiteral("Ready"), 30s)) << diagnostics();
        window = e2e::visibleWindow(x.display(), phone.pid());
        ASSERT_FALSE(window.isEmpty()) << diagnostics();
    }

    QString noticeShown() { return e2e::probeItem(phone.screen(), QStringLiteral("displayNotice")).text; }

    // Waits for the notice to show `text`, takes its picture, and answers how long the screen showed it,
    // with the line-status field's text meanwhile.
    std::chrono::milliseconds shownFor(const QString& text, const QString& picture, QString* field) {
        if (!e2e::waitUntil([&] { return noticeShown() == text; }, 20s)) {
            ADD_FAILURE() << "the notice never showed " << text.toStdString() << diagnostics();
            return {};
        }
        QElapsedTimer shown;
        shown.start();
        const e2e::ProbeItem notice = e2e::probeItem(phone.screen(), QStringLiteral("displayNotice"));
        const e2e::ManagedWindow main = e2e::managedWindow(x.display(), window);
        EXPECT_TRUE(main.client.contains(QRect(notice.x, notice.y, notice.width, notice.height)))
            << "the notice lies outside the window" << diagnostics();
        *field = e2e::probeItem(phone.screen(), QStringLiteral("displayLineStatus")).text;
        shoot(picture, main.client.adjusted(0, 0, 0, -main.client.height() / 2));
        EXPECT_TRUE(e2e::waitUntil([&] { return noticeShown() != text; }, 20s)) << diagnostics();
        return std::chrono::milliseconds(shown.elapsed());
    }

    SippPeer sip;
    fakepbx::FakePbx api;
    QString window;
};

// The user picks another status; the PBX refuses it with a reason of 60 characters. The display tells it
// whole, for at least three seconds, and the status goes back to the PBX's.
TEST_F(E2eNotices, ARefusalWithItsReasonShowsWholeForItsTime) {
    ASSERT_TRUE(phone.waitForLog(QStringLiteral("API: logged in"), 30s)) << diagnostics();
    ASSERT_TRUE(e2e::waitUntil(
        [&] {
            return e2e::probeItem(phone.screen(), QStringLiteral("displayApiStatus")).text ==
                   QStringLiteral("Available");
        },
        20s))
        << diagnostics();
    const QByteArray reason = "Not allowed while the queue is closed at night; try tomorrow";
    ASSERT_EQ(reason.size(), 60);
    fakepbx::CommandFault refused;
    refused.refusal = reason;
    api.setCommandFault(103, refused);

    ASSERT_TRUE(clickOn([&] { return e2e::probeItem(phone.screen(), QStringLiteral("displayApiStatus")); }))
        << diagnostics();
    ASSERT_TRUE(clickOn([&] {
        return e2e::probeText(phone.screen(), QStringLiteral("FancyLabel"), QStringLiteral("Away"));
    })) << diagnostics();
    // The status pop-up makes way for the notice, its answer.
    const QString notice = QStringLiteral("Refused: ") + QString::fromUtf8(reason);
    ASSERT_TRUE(e2e::waitUntil(
        [&] {
            const QString screen = phone.screen();
            return e2e::probeItem(screen, QStringLiteral("displayNotice")).text == notice &&
                   !e2e::probeText(screen, QStringLiteral("FancyLabel"), QStringLiteral("Status message"))
                        .found;
        },
        20s))
        << diagnostics();
    QString field;
    const auto shown = shownFor(notice, QStringLiteral("refused"), &field);
    EXPECT_GE(shown, CompactDisplayView::kNoticeShortest) << diagnostics();
    EXPECT_EQ(field, QStringLiteral("Ready")) << "the field tells the line";
    EXPECT_EQ(e2e::probeItem(phone.screen(), QStringLiteral("displayApiStatus")).text,
              QStringLiteral("Available"))
        << diagnostics();
    EXPECT_EQ(stopPhone(), 0) << diagnostics();
}

// A call the far end answers with 503: its reason whole, for at least three seconds, and the field says the
// line is ready again.
TEST_F(E2eNotices, ACallRefusedWithServiceUnavailableSaysSoWhole) {
    SippPeer far;
    ASSERT_TRUE(far.start(sippScenario("call/uas_unavailable.xml")) && far.waitListening()) << far.errors();
    ASSERT_TRUE(phone.waitForLog(QStringLiteral("VCE: Phone is now REGISTERED"), 30s)) << diagnostics();
    const QString target = QStringLiteral("sip:300@127.0.0.1:%1").arg(far.port());
    e2e::xdotool(x.display(), {QStringLiteral("windowfocus"), QStringLiteral("--sync"), window});
    // One character at a time, each once the one before shows: under load a character typed with another
    // key mapping can overtake the ones before it.
    for (qsizetype i = 1; i <= target.size(); ++i) {
        type(target.mid(i - 1, 1));
        e2e::waitUntil(
            [&] {
                return e2e::probeItem(phone.screen(), QStringLiteral("displayNumber")).text == target.left(i);
            },
            3s);
    }
    ASSERT_EQ(e2e::probeItem(phone.screen(), QStringLiteral("displayNumber")).text, target) << diagnostics();
    e2e::xdotool(x.display(), {QStringLiteral("key"), QStringLiteral("Return")});
    QString field;
    const auto shown = shownFor(QStringLiteral("Service unavailable (503)"), QStringLiteral("503"), &field);
    EXPECT_GE(shown, CompactDisplayView::kNoticeShortest) << diagnostics();
    EXPECT_EQ(field, QStringLiteral("Ready")) << "the field tells the line";
    EXPECT_EQ(far.wait(10s), 0) << far.errors() << far.messages();
    EXPECT_EQ(stopPhone(), 0) << diagnostics();
}

// ---- Alerts ----

// The alert of the main window on show (a message box titled as the window), or empty.
QString alertWindow(const QString& display, const QString& mainWindow) {
    const QString found = e2e::xdotool(display, {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                 QStringLiteral("--name"), QStringLiteral("^Qor client$")});
    for (const QString& id : found.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        if (id.trimmed() != mainWindow)
            return id.trimmed();
    return {};
}

// Without an account the program welcomes the user; without a web browser the user manual's link is told in
// an alert. Each opens centred over the main window, which the window manager placed.
TEST_F(E2eReadable, TheWelcomeAndTheManualsAlertOpenCentredOverTheMainWindow) {
    // No browser to find: the program's search path leads nowhere.
    QTemporaryDir nowhere;
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(nowhere.path()));
    QString error;
    const bool started = phone.start(x.display(), &error);
    qputenv("PATH", path);
    ASSERT_TRUE(started) << error.toStdString();
    const QString main = e2e::visibleWindow(x.display(), phone.pid());
    ASSERT_FALSE(main.isEmpty()) << diagnostics();

    struct Alert {
        const char* name;
        QString text;
        std::function<bool()> open;
    } alerts[] = {
        {"welcome", QStringLiteral("Welcome!"), [] { return true; }},
        {"manual", QStringLiteral("The user manual could not be opened"),
         [&] {
             return clickOn([&] {
                        return e2e::probeText(phone.screen(), QStringLiteral("QMenuBar"),
                                              QStringLiteral("Help"));
                    }) &&
                    clickOn([&] {
                        return e2e::probeText(phone.screen(), QStringLiteral("QMenu"),
                                              QStringLiteral("Installing & Configuring Qor"));
                    });
         }},
    };
    for (const Alert& a : alerts) {
        SCOPED_TRACE(a.name);
        ASSERT_TRUE(a.open()) << diagnostics();
        ASSERT_TRUE(phone.waitForScreen(a.text, 20s)) << diagnostics();
        QString alert;
        ASSERT_TRUE(e2e::waitUntil([&] { return !(alert = alertWindow(x.display(), main)).isEmpty(); }, 10s))
            << diagnostics();
        // Placed once both are mapped in their frames.
        e2e::ManagedWindow over, under;
        ASSERT_TRUE(e2e::waitUntil(
            [&] {
                over = e2e::managedWindow(x.display(), alert);
                under = e2e::managedWindow(x.display(), main);
                return over.framed && under.framed && !over.client.isEmpty();
            },
            10s))
            << diagnostics();
        // Centred, within what a frame's thickness can make of it, and inside the screen.
        const QPoint off = over.frame().center() - under.frame().center();
        EXPECT_LE(std::abs(off.x()), 2) << off.x() << "," << off.y() << diagnostics();
        EXPECT_LE(std::abs(off.y()), 2) << off.x() << "," << off.y() << diagnostics();
        shoot(QString::fromLatin1(a.name), over.frame() | under.frame());
        e2e::xdotool(x.display(), {QStringLiteral("windowfocus"), QStringLiteral("--sync"), alert});
        e2e::xdotool(x.display(), {QStringLiteral("key"), QStringLiteral("Return")});
        ASSERT_TRUE(e2e::waitUntil([&] { return alertWindow(x.display(), main).isEmpty(); }, 10s))
            << diagnostics();
    }
    EXPECT_EQ(stopPhone(), 0) << diagnostics();
}

}  // namespace
