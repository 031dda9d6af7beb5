// What the running program gives the user to read, under Xvfb with openbox as the window manager and real
// X input, read through the program's probe file and the screen's pixels: a refusal from the PBX and a call
// the far end cannot take (503) are told whole, for at least the three seconds a notice shows, while the
// line-status field tells the line; a reason of 400 characters opens whole with a click on its notice, and a
// second notice waits for the first; the API status fits beside the line's; the more-menu button stands out
// and its menu and the Phone menu dim what is off, in both schemes; the welcome and the user manual's alert
// open centred over the main window; a ringing call brings the main window forward or has it ask for the
// user's attention. Pictures of each go to screenshots/readable-*.png.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <map>

#include "app/main/UiProbe.h"
#include "app/main/tests/E2eAccount.h"
#include "app/main/tests/E2eHarness.h"
#include "app/main/tests/E2eServedAccount.h"
#include "app/mainwindow/CompactDisplayView.h"
#include "stack/tests/SippPeer.h"
#include "testing/Contrast.h"
#include "testing/TestTiming.h"
#include "testing/fakepbx/FakePbx.h"

using namespace qp::stack::test;
using namespace std::chrono_literals;

namespace {

struct E2eReadable : ::testing::Test {
    void SetUp() override {
        QString error;
        ASSERT_TRUE(x.start(&error)) << error.toStdString();
        ASSERT_TRUE(wm.start(x.display(), &error)) << error.toStdString();
    }
    void TearDown() override { phone.stopServing(); }
    bool clickOn(const std::function<e2e::ProbeItem()>& find) { return e2e::clickOn(x.display(), find); }
    void shoot(const QString& name, const QRect& area = {}) {
        QString error;
        EXPECT_TRUE(
            x.screenshot(QStringLiteral(QP_SCREENSHOT_DIR "/readable-%1.png").arg(name), &error, area))
            << error.toStdString();
    }
    std::string diagnostics() {
        return phone.diagnostics(6000) + "\n--- desktop ---\n" + wm.state(x.display());
    }

    e2e::XServer x;
    e2e::WindowManager wm;
    e2e::Phone phone;
};

// With the account imported: SIPp its registrar, the fake PBX in this process its API.
struct E2eWithAccount : E2eReadable {
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(E2eReadable::SetUp());
        ASSERT_NO_FATAL_FAILURE(e2e::serveAccount(phone, sip, api));
    }

    SippPeer sip;
    fakepbx::FakePbx api;
};

// ---- Notices ----

struct E2eNotices : E2eWithAccount {
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(E2eWithAccount::SetUp());
        QString error;
        ASSERT_TRUE(phone.start(x.display(), &error)) << error.toStdString();
        ASSERT_TRUE(phone.waitForScreen(QStringLiteral("Ready"), qp::test::kSessionBound)) << diagnostics();
        window = e2e::visibleWindow(x.display(), phone.pid());
        ASSERT_FALSE(window.isEmpty()) << diagnostics();
    }

    QString noticeShown() { return e2e::probeItem(phone.screen(), QStringLiteral("displayNotice")).text; }

    // Once the API is logged in and says "Available", the user picks "Away" in the status pop-up and the
    // PBX refuses it with `reason`. Each step asserts: call it under ASSERT_NO_FATAL_FAILURE.
    void pickAwayRefusedWith(const QByteArray& reason) {
        ASSERT_TRUE(phone.waitForLog(QStringLiteral("API: logged in"), qp::test::kSessionBound))
            << diagnostics();
        ASSERT_TRUE(e2e::waitForItem(phone, QStringLiteral("displayApiStatus"), QStringLiteral("Available"),
                                     qp::test::kSessionBound))
            << diagnostics();
        fakepbx::CommandFault refused;
        refused.refusal = reason;
        api.setCommandFault(103, refused);
        ASSERT_TRUE(clickOn([&] {
            return e2e::probeItem(phone.screen(), QStringLiteral("displayApiStatus"));
        })) << diagnostics();
        ASSERT_TRUE(clickOn([&] {
            return e2e::probeText(phone.screen(), QStringLiteral("FancyLabel"), QStringLiteral("Away"));
        })) << diagnostics();
    }

    // Waits for the notice to show `text`, takes its picture, and answers how long the screen showed it,
    // with the line-status field's text meanwhile.
    std::chrono::milliseconds shownFor(const QString& text, const QString& picture, QString* field) {
        if (!e2e::waitUntil([&] { return noticeShown() == text; }, qp::test::kSessionBound)) {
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
        EXPECT_TRUE(e2e::waitUntil([&] { return noticeShown() != text; }, qp::test::kSessionBound))
            << diagnostics();
        return std::chrono::milliseconds(shown.elapsed());
    }

    QString window;
};

// The user picks another status; the PBX refuses it with a reason of 60 characters. The display tells it
// whole, for at least three seconds, and the status goes back to the PBX's.
TEST_F(E2eNotices, ARefusalWithItsReasonShowsWholeForItsTime) {
    const QByteArray reason = "Not allowed while the queue is closed at night; try tomorrow";
    ASSERT_EQ(reason.size(), 60);
    ASSERT_NO_FATAL_FAILURE(pickAwayRefusedWith(reason));
    // The status pop-up makes way for the notice, its answer.
    const QString notice = QStringLiteral("Refused: ") + QString::fromUtf8(reason);
    ASSERT_TRUE(e2e::waitUntil(
        [&] {
            const QString screen = phone.screen();
            return e2e::probeItem(screen, QStringLiteral("displayNotice")).text == notice &&
                   !e2e::probeText(screen, QStringLiteral("FancyLabel"), QStringLiteral("Status message"))
                        .found;
        },
        qp::test::kSessionBound))
        << diagnostics();
    QString field;
    const auto shown = shownFor(notice, QStringLiteral("refused"), &field);
    EXPECT_GE(shown, CompactDisplayView::kNoticeShortest) << diagnostics();
    EXPECT_EQ(field, QStringLiteral("Ready")) << "the field tells the line";
    EXPECT_EQ(e2e::probeItem(phone.screen(), QStringLiteral("displayApiStatus")).text,
              QStringLiteral("Available"))
        << diagnostics();
    EXPECT_EQ(phone.stopServing(), 0) << diagnostics();
}

// The PBX refuses a status with a reason of 400 characters: the notice shows its start and stays while time
// passes; a click on it opens the reason whole (it used to be cut to 119 characters and "…", gone after 9 s).
TEST_F(E2eNotices, ARefusalsLongReasonOpensWholeWithAClick) {
    const QString reason =
        QStringLiteral("Statuses are set by the supervisor while the queue is closed at night. ")
            .repeated(6)
            .left(399) +
        QLatin1Char('!');
    ASSERT_EQ(reason.size(), 400);
    ASSERT_NO_FATAL_FAILURE(pickAwayRefusedWith(reason.toUtf8()));
    const QString whole = QStringLiteral("Refused: ") + reason;
    QString start;
    ASSERT_TRUE(e2e::waitUntil(
        [&] {
            start = noticeShown();
            return start.startsWith(QStringLiteral("Refused: Statuses"));
        },
        qp::test::kSessionBound))
        << diagnostics();
    EXPECT_TRUE(start.endsWith(QChar(0x2026)) && whole.startsWith(start.chopped(1))) << start.toStdString();
    {
        const e2e::ManagedWindow main = e2e::managedWindow(x.display(), window);
        shoot(QStringLiteral("notice-start"), main.client.adjusted(0, 0, 0, -main.client.height() / 2));
    }
    // Unread, it outstays the longest time a notice read whole has, watched a while beyond it.
    EXPECT_FALSE(e2e::waitUntil([&] { return noticeShown() != start; },
                                CompactDisplayView::kNoticeLongest + qp::test::kQuietWindow))
        << diagnostics();

    ASSERT_TRUE(clickOn([&] { return e2e::probeItem(phone.screen(), QStringLiteral("displayNotice")); }))
        << diagnostics();
    ASSERT_TRUE(e2e::waitUntil(
        [&] { return e2e::probeItem(phone.screen(), QStringLiteral("displayNoticeWholeText")).found; },
        qp::test::kStepBound))
        << diagnostics();
    const e2e::ProbeItem opened = e2e::probeItem(phone.screen(), QStringLiteral("displayNoticeWholeText"));
    EXPECT_EQ(opened.text, whole);
    const e2e::ManagedWindow main = e2e::managedWindow(x.display(), window);
    shoot(QStringLiteral("notice-whole"), main.client.adjusted(0, 0, 0, -main.client.height() / 2));
    EXPECT_TRUE(main.client.contains(QRect(opened.x, opened.y, opened.width, opened.height)))
        << "the whole text lies outside the window" << diagnostics();
    e2e::xdotool(x.display(), {QStringLiteral("key"), QStringLiteral("Escape")});
    EXPECT_TRUE(e2e::waitUntil(
        [&] { return !e2e::probeItem(phone.screen(), QStringLiteral("displayNoticeWholeText")).found; },
        qp::test::kStepBound))
        << diagnostics();
    // Read and gone, it stays whole in the display menu's recent notices.
    ASSERT_TRUE(clickOn([&] { return e2e::probeItem(phone.screen(), QStringLiteral("displayMoreMenu")); }))
        << diagnostics();
    ASSERT_TRUE(clickOn([&] {
        return e2e::probeText(phone.screen(), QStringLiteral("QMenu"), QStringLiteral("Recent notices..."));
    })) << diagnostics();
    EXPECT_TRUE(e2e::waitUntil(
        [&] { return e2e::probeRow(phone.screen(), QStringLiteral("displayNoticesList"), whole).found; },
        qp::test::kStepBound))
        << diagnostics();
    e2e::xdotool(x.display(), {QStringLiteral("key"), QStringLiteral("Escape")});
    EXPECT_EQ(phone.stopServing(), 0) << diagnostics();
}

// A refusal and, a moment later, the user's "Register again": the second notice waits until the first has
// been on show for its three seconds (it used to replace it at once), then shows.
TEST_F(E2eNotices, TwoNoticesInARowAreBothSeen) {
    ASSERT_NO_FATAL_FAILURE(pickAwayRefusedWith("Busy"));
    const QString first = QStringLiteral("Refused: Busy");
    ASSERT_TRUE(e2e::waitUntil([&] { return noticeShown() == first; }, qp::test::kSessionBound))
        << diagnostics();
    QElapsedTimer shown;
    shown.start();
    ASSERT_TRUE(clickOn([&] { return e2e::probeItem(phone.screen(), QStringLiteral("displayMoreMenu")); }))
        << diagnostics();
    ASSERT_TRUE(clickOn([&] {
        return e2e::probeText(phone.screen(), QStringLiteral("QMenu"), QStringLiteral("Register again"));
    })) << diagnostics();
    const QString second = QStringLiteral("Registering again…");
    ASSERT_TRUE(e2e::waitUntil([&] { return noticeShown() != first; }, qp::test::kSessionBound))
        << diagnostics();
    const qint64 firstFor = shown.elapsed();
    // Both ends are read through the probe, each up to one of its looks late.
    EXPECT_GE(firstFor, (CompactDisplayView::kNoticeShortest - UiProbe::kInterval).count()) << diagnostics();
    EXPECT_TRUE(e2e::waitUntil([&] { return noticeShown() == second; }, qp::test::kStepBound))
        << diagnostics();
    std::printf("the first notice showed %lld ms before the second\n", static_cast<long long>(firstFor));
    EXPECT_EQ(phone.stopServing(), 0) << diagnostics();
}

// A call the far end answers with 503: its reason whole, for at least three seconds, and the field says the
// line is ready again.
TEST_F(E2eNotices, ACallRefusedWithServiceUnavailableSaysSoWhole) {
    SippPeer far;
    ASSERT_TRUE(far.start(sippScenario("call/uas_unavailable.xml")) && far.waitListening()) << far.errors();
    ASSERT_TRUE(phone.waitForLog(QStringLiteral("VCE: Phone is now REGISTERED"), qp::test::kSessionBound))
        << diagnostics();
    const QString target = QStringLiteral("sip:300@127.0.0.1:%1").arg(far.port());
    e2e::typeNumber(x.display(), phone, window, target);
    ASSERT_EQ(e2e::probeItem(phone.screen(), QStringLiteral("displayNumber")).text, target) << diagnostics();
    e2e::xdotool(x.display(), {QStringLiteral("key"), QStringLiteral("Return")});
    QString field;
    const auto shown = shownFor(QStringLiteral("Service unavailable (503)"), QStringLiteral("503"), &field);
    EXPECT_GE(shown, CompactDisplayView::kNoticeShortest) << diagnostics();
    EXPECT_EQ(field, QStringLiteral("Ready")) << "the field tells the line";
    EXPECT_EQ(far.wait(qp::test::kStepBound), 0) << far.errors() << far.messages();
    EXPECT_EQ(phone.stopServing(), 0) << diagnostics();
}

// ---- The status row ----

// Before any login the API status says it is not connected, beside the line's status. At the window's
// default size and at the smallest the window manager lets it take, both show whole, side by side (the API
// status was cut to "Not connected to …" in half the row while the line's "Ready" left its half empty).
TEST_F(E2eWithAccount, TheApiStatusFitsBesideTheLineStatus) {
    // The API's address leads nowhere: the program stays not connected.
    api.close();
    QString error;
    ASSERT_TRUE(phone.start(x.display(), &error)) << error.toStdString();
    const QString window = e2e::visibleWindow(x.display(), phone.pid());
    ASSERT_FALSE(window.isEmpty()) << diagnostics();
    const QString notConnected = QStringLiteral("Not connected to the PBX");
    ASSERT_TRUE(
        e2e::waitForItem(phone, QStringLiteral("displayApiStatus"), notConnected, qp::test::kSessionBound))
        << diagnostics();
    ASSERT_TRUE(e2e::waitForItem(phone, QStringLiteral("displayLineStatus"), QStringLiteral("Ready"),
                                 qp::test::kSessionBound))
        << diagnostics();
    const struct {
        const char* name;
        QStringList resize;  // xdotool's arguments, none for the default size
    } sizes[] = {
        {"default", {}},
        {"smallest", {QStringLiteral("windowsize"), window, QStringLiteral("1"), QStringLiteral("1")}},
    };
    for (const auto& size : sizes) {
        SCOPED_TRACE(size.name);
        if (!size.resize.isEmpty())
            e2e::xdotool(x.display(), size.resize);
        e2e::ManagedWindow main;
        e2e::ProbeItem api, line;
        // Laid out for the size the window manager settled on.
        ASSERT_TRUE(e2e::waitUntil(
            [&] {
                main = e2e::managedWindow(x.display(), window);
                const QString screen = phone.screen();
                api = e2e::probeItem(screen, QStringLiteral("displayApiStatus"));
                line = e2e::probeItem(screen, QStringLiteral("displayLineStatus"));
                return api.found && line.found && line.x + line.width <= main.client.right() + 1 &&
                       line.x + line.width >= main.client.right() - 20;
            },
            qp::test::kStepBound))
            << diagnostics();
        std::printf("%s: window %d px; API status %d px: %s; line status %d px: %s\n", size.name,
                    main.client.width(), api.width, qPrintable(api.text), line.width, qPrintable(line.text));
        EXPECT_EQ(api.text, notConnected) << diagnostics();
        EXPECT_EQ(line.text, QStringLiteral("Ready")) << diagnostics();
        EXPECT_LE(api.x + api.width, line.x) << "side by side";
        shoot(QStringLiteral("status-row-%1").arg(QLatin1String(size.name)),
              main.client.adjusted(0, 0, 0, -main.client.height() + 120));
    }
    EXPECT_EQ(phone.stopServing(), 0) << diagnostics();
}

// ---- The more-menu button and the menus, in both schemes ----

struct Scheme {
    const char* name;
    int theme;  // pref.theme
};

struct E2eMenus : E2eWithAccount, ::testing::WithParamInterface<Scheme> {
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(E2eWithAccount::SetUp());
        QString error;
        ASSERT_TRUE(phone.writeTheme(GetParam().theme));
        ASSERT_TRUE(phone.start(x.display(), &error)) << error.toStdString();
        ASSERT_TRUE(phone.waitForScreen(QStringLiteral("Ready"), qp::test::kSessionBound)) << diagnostics();
        ASSERT_TRUE(phone.waitForLog(QStringLiteral("API: logged in"), qp::test::kSessionBound))
            << diagnostics();
    }

    // The screen's pixels in `area`, as a picture named readable-`name`-<scheme>.png.
    QImage shot(const QString& name, const QRect& area) {
        const QString path =
            QStringLiteral(QP_SCREENSHOT_DIR "/readable-%1-%2.png").arg(name, QLatin1String(GetParam().name));
        QString error;
        EXPECT_TRUE(x.screenshot(path, &error, area)) << error.toStdString();
        return QImage(path).convertToFormat(QImage::Format_RGB32);
    }

    // The open menu's entries as the probe lists them: place, words, and whether they are on.
    struct Entry {
        QRect box;
        QString text;
        bool on = true;
    };
    std::vector<Entry> menuEntries() {
        static const QRegularExpression item(
            QStringLiteral("^QMenu \\S* ?\\[(-?\\d+),(-?\\d+),(\\d+),(\\d+)\\]: (.*)$"),
            QRegularExpression::MultilineOption);
        std::vector<Entry> out;
        for (auto it = item.globalMatch(phone.screen()); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            Entry e;
            e.box = QRect(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(),
                          m.captured(4).toInt());
            e.text = m.captured(5);
            e.on = !e.text.endsWith(QStringLiteral(" (off)"));
            out.push_back(e);
        }
        return out;
    }
};

// What stands out most in `box` of `image` against its commonest colour: the ink of a caption or a sign.
double strongest(const QImage& image, const QRect& box, QColor* ground = nullptr) {
    std::map<QRgb, int> count;
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x)
            ++count[image.pixel(x, y)];
    const QColor g =
        QColor::fromRgb(std::max_element(count.begin(), count.end(), [](const auto& a, const auto& b) {
                            return a.second < b.second;
                        })->first);
    if (ground)
        *ground = g;
    double most = 1;
    for (const auto& [rgb, n] : count)
        most = std::max(most, colour::contrast(QColor::fromRgb(rgb), g));
    return most;
}

// The more-menu button's dots stand out 3:1 from the logo bar on the screen, the button opens its menu, and
// in that menu and the menu bar's Phone menu a disabled entry reads fainter than every enabled one.
TEST_P(E2eMenus, TheMoreButtonShowsAndItsMenuDimsWhatIsOff) {
    const QString main = e2e::visibleWindow(x.display(), phone.pid());
    ASSERT_FALSE(main.isEmpty()) << diagnostics();
    const e2e::ManagedWindow window = e2e::managedWindow(x.display(), main);
    const e2e::ProbeItem more = e2e::probeItem(phone.screen(), QStringLiteral("displayMoreMenu"));
    ASSERT_TRUE(more.found) << diagnostics();
    const QImage button = shot(QStringLiteral("more-button"), QRect(more.x, more.y, more.width, more.height));
    ASSERT_FALSE(button.isNull());
    QColor bar;
    EXPECT_GE(strongest(button, button.rect(), &bar), 3.0) << "on " << bar.name().toStdString();

    struct Menu {
        const char* name;
        std::function<bool()> open;
    } menus[] = {
        {"more-menu",
         [&] {
             return clickOn(
                 [&] { return e2e::probeItem(phone.screen(), QStringLiteral("displayMoreMenu")); });
         }},
        {"phone-menu",
         [&] {
             return clickOn([&] {
                 return e2e::probeText(phone.screen(), QStringLiteral("QMenuBar"), QStringLiteral("Phone"));
             });
         }},
    };
    for (const Menu& m : menus) {
        SCOPED_TRACE(m.name);
        ASSERT_TRUE(m.open()) << diagnostics();
        std::vector<Entry> entries;
        ASSERT_TRUE(
            e2e::waitUntil([&] { return (entries = menuEntries()).size() > 3; }, qp::test::kStepBound))
            << diagnostics();
        // Out of the menu: no entry lit under the pointer.
        e2e::xdotool(x.display(), {QStringLiteral("mousemove"), QStringLiteral("0"), QStringLiteral("799")});
        QRect area = window.frame();
        for (const Entry& e : entries)
            area |= e.box;
        const QImage image = shot(QString::fromLatin1(m.name), area);
        ASSERT_FALSE(image.isNull());
        double weakestOn = 100, strongestOff = 0;
        for (const Entry& e : entries) {
            const double ink = strongest(image, e.box.translated(-area.topLeft()));
            if (e.on)
                weakestOn = std::min(weakestOn, ink);
            else
                strongestOff = std::max(strongestOff, ink);
        }
        EXPECT_LT(strongestOff, weakestOn) << "a disabled entry reads as available" << diagnostics();
        EXPECT_GE(strongestOff == 0 ? 3.0 : strongestOff, 3.0) << "a disabled entry too faint to read";
        e2e::xdotool(x.display(), {QStringLiteral("key"), QStringLiteral("Escape")});
        ASSERT_TRUE(e2e::waitUntil([&] { return menuEntries().empty(); }, qp::test::kStepBound))
            << diagnostics();
    }
    // The presence list as it opens, for the pictures.
    shot(QStringLiteral("presence"), window.frame());
    EXPECT_EQ(phone.stopServing(), 0) << diagnostics();
}

INSTANTIATE_TEST_SUITE_P(Schemes, E2eMenus, ::testing::Values(Scheme{"dark", 0}, Scheme{"light", 1}),
                         [](const ::testing::TestParamInfo<Scheme>& info) {
                             return std::string(info.param.name);
                         });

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
        ASSERT_TRUE(phone.waitForScreen(a.text, qp::test::kSessionBound)) << diagnostics();
        QString alert;
        ASSERT_TRUE(e2e::waitUntil([&] { return !(alert = alertWindow(x.display(), main)).isEmpty(); },
                                   qp::test::kStepBound))
            << diagnostics();
        // Placed once both are mapped in their frames.
        e2e::ManagedWindow over, under;
        ASSERT_TRUE(e2e::waitUntil(
            [&] {
                over = e2e::managedWindow(x.display(), alert);
                under = e2e::managedWindow(x.display(), main);
                return over.framed && under.framed && !over.client.isEmpty();
            },
            qp::test::kStepBound))
            << diagnostics();
        // Centred, within what a frame's thickness can make of it, and inside the screen.
        const QPoint off = over.frame().center() - under.frame().center();
        EXPECT_LE(std::abs(off.x()), 2) << off.x() << "," << off.y() << diagnostics();
        EXPECT_LE(std::abs(off.y()), 2) << off.x() << "," << off.y() << diagnostics();
        shoot(QString::fromLatin1(a.name), over.frame() | under.frame());
        e2e::xdotool(x.display(), {QStringLiteral("windowfocus"), QStringLiteral("--sync"), alert});
        e2e::xdotool(x.display(), {QStringLiteral("key"), QStringLiteral("Return")});
        ASSERT_TRUE(
            e2e::waitUntil([&] { return alertWindow(x.display(), main).isEmpty(); }, qp::test::kStepBound))
            << diagnostics();
    }
    EXPECT_EQ(phone.stopServing(), 0) << diagnostics();
}

// ---- A call that wants the user ----

// A call rings in while another program's window has the keyboard. With "steal focus" on, the main window
// comes forward and takes it; otherwise the other window keeps it and the main window asks the desktop for
// the user's attention (the window manager marks it as demanding attention).
struct E2eAttention : E2eWithAccount, ::testing::WithParamInterface<bool> {
    QString activeWindow() { return e2e::xdotool(x.display(), {QStringLiteral("getactivewindow")}); }
    bool demandsAttention(const QString& window) {
        QProcess xprop;
        xprop.start(QStringLiteral("xprop"), {QStringLiteral("-display"), x.display(), QStringLiteral("-id"),
                                              window, QStringLiteral("_NET_WM_STATE")});
        return xprop.waitForFinished(qp::test::msecs(qp::test::kStepBound)) &&
               xprop.readAllStandardOutput().contains("_NET_WM_STATE_DEMANDS_ATTENTION");
    }
};

TEST_P(E2eAttention, ARingingCallBringsTheMainWindowOrAsksForAttention) {
    const bool stealFocus = GetParam();
    ASSERT_TRUE(phone.writeDataFile(
        QStringLiteral("settings.xml"),
        QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                       "<key>pref.stealFocus</key><%1/></dict></plist>\n")
            .arg(stealFocus ? QStringLiteral("true") : QStringLiteral("false"))
            .toUtf8()));
    QString error;
    ASSERT_TRUE(phone.start(x.display(), &error)) << error.toStdString();
    ASSERT_TRUE(phone.waitForLog(QStringLiteral("VCE: Phone is now REGISTERED"), qp::test::kSessionBound))
        << diagnostics();
    const QString main = e2e::visibleWindow(x.display(), phone.pid());
    ASSERT_FALSE(main.isEmpty()) << diagnostics();

    QProcess other;
    other.start(QStringLiteral("xmessage"),
                {QStringLiteral("-display"), x.display(), QStringLiteral("Another program")});
    const QString otherWindow =
        e2e::xdotool(x.display(),
                     {QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
                      QStringLiteral("--class"), QStringLiteral("Xmessage")})
            .section(u'\n', 0, 0);
    ASSERT_FALSE(otherWindow.isEmpty());
    e2e::xdotool(x.display(), {QStringLiteral("windowactivate"), QStringLiteral("--sync"), otherWindow});
    ASSERT_TRUE(e2e::waitUntil([&] { return activeWindow() == otherWindow; }, qp::test::kStepBound));
    ASSERT_FALSE(demandsAttention(main));

    SippPeer caller;
    ASSERT_TRUE(e2e::ringIn(caller, sip, QP_SOURCE_DIR "/app/main/tests/fixtures/e2e_tour_caller.xml"))
        << caller.errors() << sip.messages();
    ASSERT_TRUE(phone.waitForLog(QStringLiteral("VCE: VCECall: ringing"), qp::test::kSessionBound))
        << diagnostics();
    if (stealFocus) {
        EXPECT_TRUE(e2e::waitUntil([&] { return activeWindow() == main; }, qp::test::kStepBound))
            << "active: " << activeWindow().toStdString() << diagnostics();
    } else {
        EXPECT_TRUE(e2e::waitUntil([&] { return demandsAttention(main); }, qp::test::kStepBound))
            << diagnostics();
        EXPECT_EQ(activeWindow(), otherWindow);
    }
    EXPECT_EQ(caller.wait(qp::test::kSessionBound), 0) << caller.errors() << caller.messages();
    other.kill();
    other.waitForFinished(qp::test::msecs(qp::test::kStepBound));
    EXPECT_EQ(phone.stopServing(), 0) << diagnostics();
}

INSTANTIATE_TEST_SUITE_P(StealFocus, E2eAttention, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "On" : "Off");
                         });

}  // namespace
