// QorPhone end to end, as a user starts it: a virtual X server with the real xcb platform, a data folder
// holding a profile imported from a provisioning file (its password enciphered with the default keys), and
// SIPp as the PBX's registrar on loopback. Assertions look at what SIPp received, at the program's log and
// at what its windows show (the UI probe).
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>

#include "app/main/tests/E2eAccount.h"
#include "app/main/tests/E2eHarness.h"
#include "engine/PbxIdentity.h"
#include "stack/tests/SippPeer.h"
#include "testing/PrivatePulse.h"
#include "testing/TestTiming.h"

using namespace qp::stack::test;
using namespace std::chrono_literals;

namespace {

struct E2e : ::testing::Test {
    void SetUp() override {
        QString error;
        ASSERT_TRUE(x.start(&error)) << error.toStdString();
        ASSERT_TRUE(pbx.start(e2e::registrar()) && pbx.waitListening()) << pbx.errors();
    }
    // Starts QorPhone with the fixture's account at the registrar; the API at `apiUrl`.
    void startPhone(const QString& apiUrl) {
        QString error;
        ASSERT_TRUE(e2e::importAccount(phone, pbx.port(), apiUrl, &error)) << error.toStdString();
        ASSERT_TRUE(phone.start(x.display(), &error)) << error.toStdString();
    }
    std::string diagnostics() {
        return "\n--- log ---\n" + phone.log().toStdString() + "\n--- output ---\n" +
               phone.output().toStdString() + "\n--- SIPp ---\n" + pbx.messages();
    }

    e2e::XServer x;
    SippPeer pbx;
    e2e::Phone phone;
};

// An X server that names no display (another run's server took the display it reached for) is started
// again rather than failing the test.
TEST(E2eXServer, AServerThatNamesNoDisplayIsStartedAgain) {
    const QString real = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    ASSERT_FALSE(real.isEmpty());
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile shim(dir.filePath(QStringLiteral("Xvfb")));
    ASSERT_TRUE(shim.open(QIODevice::WriteOnly));
    shim.write(QStringLiteral("#!/bin/sh\n"
                              "if [ ! -e '%1/tried' ]; then\n"
                              "  : > '%1/tried'\n"
                              "  echo '_XSERVTransMakeAllCOTSServerListeners: server already running' >&2\n"
                              "  exit 1\n"
                              "fi\n"
                              "exec '%2' \"$@\"\n")
                   .arg(dir.path(), real)
                   .toUtf8());
    shim.close();
    ASSERT_TRUE(shim.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(dir.path()) + ':' + path);
    QString error;
    e2e::XServer x;
    const bool started = x.start(&error);
    qputenv("PATH", path);
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("tried"))));
    ASSERT_TRUE(started) << error.toStdString();
    EXPECT_TRUE(x.display().startsWith(u':')) << x.display().toStdString();
}

// A failure message on a managed desktop tells whether the window manager runs, which windows it manages
// and the X server's window tree.
TEST(E2eXServer, TheWindowManagersStateNamesItsWindows) {
    QString error;
    e2e::XServer x;
    ASSERT_TRUE(x.start(&error)) << error.toStdString();
    e2e::WindowManager wm;
    ASSERT_TRUE(wm.start(x.display(), &error)) << error.toStdString();
    QProcess window;
    e2e::showMessageWindow(
        window, x.display(),
        {QStringLiteral("-name"), QStringLiteral("qp-managed"), QStringLiteral("a window")});
    std::string state;
    EXPECT_TRUE(e2e::waitUntil(
        [&] {
            state = wm.state(x.display());
            return state.find("_NET_CLIENT_LIST(WINDOW): window id # 0x") != std::string::npos &&
                   state.find("\"qp-managed\" \"Xmessage\"") != std::string::npos;
        },
        qp::test::kSessionBound))
        << state;
    EXPECT_EQ(state.rfind("window manager: running\n", 0), 0u) << state;
    window.kill();
    window.waitForFinished(qp::test::msecs(qp::test::kStepBound));
}

// What a shell command printed; empty when it could not run. Thread-safe, unlike QProcess.
std::string shellOutput(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[512];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

// A window mapped while the window manager still starts is managed once start() returns: openbox takes the
// screen before it serves windows, and a map request in between waited in its queue until another X event
// came (a test's window never appeared). Here openbox is held back reading its settings from a pipe.
TEST(E2eXServer, AWindowMappedWhileTheWindowManagerStartsIsManaged) {
    QString error;
    e2e::XServer x;
    ASSERT_TRUE(x.start(&error)) << error.toStdString();
    e2e::WindowManager wm;
    const QString settings = wm.configDir() + QStringLiteral("/openbox");
    ASSERT_TRUE(QDir().mkpath(settings));
    const std::string rc = QFile::encodeName(settings + QStringLiteral("/rc.xml")).toStdString();
    ASSERT_EQ(::mkfifo(rc.c_str(), 0600), 0);
    const std::string display = x.display().toStdString();
    pid_t early = -1;
    std::thread feeder([&] {
        qp::test::Deadline deadline(qp::test::kSessionBound);
        const auto shows = [&](const std::string& command, const std::string& text) {
            for (; !deadline.expired(); std::this_thread::sleep_for(50ms))
                if (shellOutput("DISPLAY=" + display + " " + command).find(text) != std::string::npos)
                    return true;
            return false;
        };
        // It has taken the screen and waits for its settings: a window maps now.
        if (shows("xprop -root _NET_SUPPORTING_WM_CHECK", "window id")) {
            std::string a0 = "xmessage", a1 = "-display", a2 = display, a3 = "-name", a4 = "qp-early",
                        a5 = "mapped early";
            char* argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), a4.data(), a5.data(), nullptr};
            if (::posix_spawnp(&early, "xmessage", nullptr, nullptr, argv, environ) == 0)
                shows("xwininfo -root -tree", "(\"qp-early\"");
        }
        std::ifstream defaults("/etc/xdg/openbox/rc.xml");
        std::ostringstream text;
        text << defaults.rdbuf();
        std::ofstream(rc) << (defaults ? text.str() : std::string("<openbox_config/>"));
    });
    const bool started = wm.start(x.display(), &error);
    feeder.join();
    ASSERT_TRUE(started) << error.toStdString();
    ASSERT_GT(early, 0);
    EXPECT_TRUE(e2e::waitUntil(
        [&] {
            const QString found = e2e::xdotool(
                x.display(),
                {QStringLiteral("search"), QStringLiteral("--classname"), QStringLiteral("qp-early")});
            const QString id =
                QStringLiteral("0x") + QString::number(found.section(u'\n', 0, 0).toULongLong(), 16);
            const QString clients = QString::fromStdString(wm.state(x.display()))
                                        .section(QStringLiteral("_NET_CLIENT_LIST"), 1, 1)
                                        .section(u'\n', 0, 0);
            return !found.isEmpty() && clients.contains(id);
        },
        qp::test::kSessionBound))
        << wm.state(x.display());
    ::kill(early, SIGKILL);
    ::waitpid(early, nullptr, 0);
}

// A part of the screen read from the frame buffer is that part of the whole screen: a window's pixels where
// it was drawn, an area reaching past the screen's edge cut at it.
TEST(E2eXServer, APartOfTheFrameIsThatPartOfTheScreen) {
    QString error;
    e2e::XServer x;
    ASSERT_TRUE(x.start(&error)) << error.toStdString();
    QProcess window;
    e2e::showMessageWindow(
        window, x.display(),
        {QStringLiteral("-geometry"), QStringLiteral("+1100+40"), QStringLiteral("text to read")});
    const QRect drawn(1100, 40, 180, 60);
    // Drawn once the area holds more than one colour (text on the window's background).
    const auto drawnIn = [](const QImage& image) {
        for (int y = 0; y < image.height(); ++y)
            for (int px = 0; px < image.width(); ++px)
                if (image.pixel(px, y) != image.pixel(0, 0))
                    return true;
        return false;
    };
    QImage whole;
    ASSERT_TRUE(e2e::waitUntil(
        [&] {
            whole = x.frame(&error);
            return !whole.isNull() && drawnIn(whole.copy(drawn));
        },
        qp::test::kSessionBound))
        << error.toStdString();
    for (const QRect& area : {drawn, QRect(1200, 30, 200, 50), QRect()}) {
        const QImage part = x.frame(&error, area);
        ASSERT_FALSE(part.isNull()) << error.toStdString();
        EXPECT_EQ(part, area.isEmpty() ? whole : whole.copy(area.intersected(whole.rect())))
            << area.x() << "," << area.y() << " " << area.width() << "x" << area.height();
    }
    window.kill();
    window.waitForFinished(qp::test::msecs(qp::test::kStepBound));
}

TEST_F(E2e, RegistersWithTheImportedAccountAndUnregistersAtQuit) {
    // Nothing listens on the API's port: the API session fails on its own and the SIP side goes on.
    startPhone(QStringLiteral("http://127.0.0.1:%1").arg(freePort()));
    ASSERT_TRUE(phone.waitForLog(QStringLiteral("VCE: Phone is now REGISTERED"), qp::test::kSessionBound))
        << diagnostics();
    const std::string sip = pbx.messages();
    EXPECT_NE(sip.find("REGISTER sip:127.0.0.1"), std::string::npos) << sip;
    EXPECT_NE(sip.find("username=\"101\""), std::string::npos) << sip;
    // The password never shows in a log.
    EXPECT_FALSE(phone.log().contains(QStringLiteral("s3cret")));
    EXPECT_FALSE(phone.sipLog().contains(QStringLiteral("s3cret")));
    // A failure message tells where the running program stands: the stack's own log, and every thread's
    // backtrace the first time (gdb stops the program while it reads them).
    const std::string first = phone.diagnostics(2000);
    EXPECT_NE(first.find("--- SIP log ---\n"), std::string::npos) << first;
    EXPECT_NE(first.find("registration: status 0, code 200 OK"), std::string::npos) << first;
    EXPECT_NE(first.find("--- threads ---\nThread "), std::string::npos) << first;
    EXPECT_EQ(phone.diagnostics(2000).find("--- threads ---"), std::string::npos);

    EXPECT_EQ(phone.stop(), 0) << diagnostics();
    EXPECT_TRUE(phone.log().contains(QStringLiteral("APP: App will terminate"))) << diagnostics();
    // Quitting unregisters: a REGISTER with Expires 0 reached the registrar.
    EXPECT_TRUE(e2e::waitUntil(
        [&] {
            const std::string m = pbx.messages();
            return m.find("Expires: 0") != std::string::npos || m.find("expires=0") != std::string::npos;
        },
        qp::test::kStepBound))
        << diagnostics();
}

// A machine without a microphone, whose sound server makes a speaker's monitor the default source: the
// program starts, registers, and quits at a SIGTERM (a sound layer stuck at the start kept both from
// happening).
TEST_F(E2e, StartsAndQuitsWhenTheDefaultSourceIsAMonitor) {
    qp::test::PrivatePulse pulse;  // PULSE_SERVER names it for the program
    // A null sink alone, its monitor the default source.
    const std::string error =
        pulse.start({"module-null-sink sink_name=qp_speaker"}, "qp_speaker", "qp_speaker.monitor");
    if (!error.empty())
        GTEST_SKIP() << error;
    startPhone(QStringLiteral("http://127.0.0.1:%1").arg(freePort()));
    ASSERT_TRUE(phone.waitForLog(QStringLiteral("VCE: Phone is now REGISTERED"), qp::test::kSessionBound))
        << diagnostics();
    EXPECT_EQ(phone.stop(), 0) << diagnostics();
}

// Logged in to the fake PBX, the display's status line shows the counters of its fixture: one new voicemail
// of two; no missed or abandoned queue calls, so those icons stay hidden.
TEST_F(E2e, LogsInToTheApiOfTheFakePbx) {
    e2e::FakePbx api;
    QString error;
    ASSERT_TRUE(api.start(e2e::kPbxFixture, &error)) << error.toStdString();
    startPhone(api.baseUrl());
    ASSERT_TRUE(phone.waitForLog(QStringLiteral("VCE: Phone is now REGISTERED"), qp::test::kSessionBound))
        << diagnostics();
    ASSERT_TRUE(phone.waitForLog(QStringLiteral("API: logged in"), qp::test::kSessionBound)) << diagnostics();
    EXPECT_FALSE(phone.log().contains(QStringLiteral("s3cret")));

    // The voicemail and queue icons come with separate answers: one screen that shows both.
    QString screen;
    EXPECT_TRUE(e2e::waitUntil(
        [&] {
            screen = phone.screen();
            return e2e::probeItem(screen, QStringLiteral("displayVoicemailIcon"))
                       .text.startsWith(QStringLiteral("Voicemails (1 new)")) &&
                   e2e::probeItem(screen, QStringLiteral("displayQueueIcon")).found;
        },
        qp::test::kSessionBound))
        << screen.toStdString();
    EXPECT_FALSE(e2e::probeItem(screen, QStringLiteral("displayMissedCallsIcon")).found)
        << screen.toStdString();
    EXPECT_FALSE(e2e::probeItem(screen, QStringLiteral("displayAbandonedCallsIcon")).found)
        << screen.toStdString();
    // The row of icons starts with the voicemail icon, left of the queue icon (the user is an agent of the
    // fixture's queue 800).
    const e2e::ProbeItem voicemail = e2e::probeItem(screen, QStringLiteral("displayVoicemailIcon"));
    const e2e::ProbeItem queue = e2e::probeItem(screen, QStringLiteral("displayQueueIcon"));
    ASSERT_TRUE(queue.found) << screen.toStdString();
    EXPECT_EQ(queue.y, voicemail.y);
    EXPECT_EQ(queue.x, voicemail.x + voicemail.width + 2) << screen.toStdString();
    EXPECT_EQ(phone.stop(), 0) << diagnostics();
}

// Finds the program's window, types a SIP address into the display with real key events and presses Enter;
// the far end (SIPp) answers; the display shows the call connected and its timer running; Escape ends it.
TEST_F(E2e, DialsWithTheKeyboardAndTheFarEndAnswers) {
    SippPeer far;
    ASSERT_TRUE(far.start(sippScenario("call/uas_hold.xml")) && far.waitListening()) << far.errors();
    startPhone(QStringLiteral("http://127.0.0.1:%1").arg(freePort()));
    ASSERT_TRUE(phone.waitForLog(QStringLiteral("VCE: Phone is now REGISTERED"), qp::test::kSessionBound))
        << diagnostics();
    ASSERT_TRUE(phone.waitForScreen(QStringLiteral("Ready"), qp::test::kSessionBound))
        << phone.screen().toStdString() << diagnostics();
    EXPECT_EQ(e2e::rawKeys(phone.screen()), QStringList()) << phone.screen().toStdString();
    const QString window = e2e::visibleWindow(x.display(), phone.pid());
    ASSERT_FALSE(window.isEmpty()) << diagnostics();
    const QRect area = e2e::windowGeometry(x.display(), window);
    QString error;
    EXPECT_TRUE(x.screenshot(QStringLiteral(QP_SCREENSHOT_DIR "/idle-dark.png"), &error, area))
        << error.toStdString();

    // Click into the number field, then type.
    const e2e::ProbeItem number = e2e::probeItem(phone.screen(), QStringLiteral("displayNumber"));
    if (number.found)
        e2e::click(x.display(), number.x + number.width / 2, number.y + number.height / 2);
    e2e::xdotool(x.display(), {QStringLiteral("windowfocus"), QStringLiteral("--sync"), window});
    const QString target = QStringLiteral("sip:300@127.0.0.1:%1").arg(far.port());
    e2e::xdotool(x.display(),
                 {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("40"), target});
    ASSERT_TRUE(phone.waitForScreen(target, qp::test::kStepBound)) << phone.screen().toStdString();
    EXPECT_TRUE(x.screenshot(QStringLiteral(QP_SCREENSHOT_DIR "/dialling.png"), &error, area))
        << error.toStdString();
    e2e::xdotool(x.display(), {QStringLiteral("key"), QStringLiteral("Return")});

    ASSERT_TRUE(phone.waitForScreen(QStringLiteral("Connected"), qp::test::kSessionBound))
        << phone.screen().toStdString() << diagnostics();
    // The timer runs: it shows a second or more a little later.
    ASSERT_TRUE(e2e::waitUntil(
        [&] {
            const QString t = e2e::probeItem(phone.screen(), QStringLiteral("displayCallTimer")).text;
            return !t.isEmpty() && !t.endsWith(QStringLiteral("00"));
        },
        qp::test::kStepBound))
        << phone.screen().toStdString();
    EXPECT_TRUE(x.screenshot(QStringLiteral(QP_SCREENSHOT_DIR "/connected.png"), &error, area))
        << error.toStdString();
    EXPECT_NE(far.messages().find("INVITE sip:300@127.0.0.1"), std::string::npos) << far.messages();

    // Hold and Retrieve with the in-call panel's button, clicked above its caption where the probe puts it.
    const auto click = [&](const e2e::ProbeItem& b) {
        return b.found && e2e::click(x.display(), b.x + b.width / 2, b.y - 40);
    };
    ASSERT_TRUE(click(e2e::probeText(phone.screen(), QStringLiteral("FancyLabel"), QStringLiteral("Hold"))))
        << phone.screen().toStdString();
    ASSERT_TRUE(phone.waitForScreen(QStringLiteral("On hold"), qp::test::kSessionBound))
        << phone.screen().toStdString();
    EXPECT_TRUE(x.screenshot(QStringLiteral(QP_SCREENSHOT_DIR "/held.png"), &error, area))
        << error.toStdString();
    ASSERT_TRUE(e2e::waitUntil(
        [&] {
            return click(
                e2e::probeText(phone.screen(), QStringLiteral("FancyLabel"), QStringLiteral("Resume")));
        },
        qp::test::kStepBound))
        << phone.screen().toStdString();
    ASSERT_TRUE(e2e::waitUntil(
        [&] {
            return e2e::probeItem(phone.screen(), QStringLiteral("displayLineStatus"))
                .text.startsWith(QStringLiteral("Connected"));
        },
        qp::test::kSessionBound))
        << phone.screen().toStdString();
    EXPECT_NE(far.messages().find("a=sendonly"), std::string::npos) << far.messages();

    e2e::xdotool(x.display(), {QStringLiteral("key"), QStringLiteral("Escape")});
    EXPECT_TRUE(e2e::waitUntil([&] { return far.messages().find("BYE sip:") != std::string::npos; },
                               qp::test::kSessionBound))
        << far.messages();
    EXPECT_EQ(far.wait(qp::test::kSessionBound), 0) << far.errors() << far.messages();
    EXPECT_EQ(phone.stop(), 0) << diagnostics();
}

// A first start with an empty data folder: the welcome says how an account comes (the PBX's file, opened or
// dropped on the window, or found on the office network), the accounts window it leads to has nothing to
// act on and says so with its buttons off, and no text on the screen is a translation key.
TEST_F(E2e, AFirstStartWithoutAnAccountSaysHowOneComes) {
    QString error;
    ASSERT_TRUE(phone.start(x.display(), &error)) << error.toStdString();
    const QString welcome =
        QStringLiteral("open the .qorconfig file from your PBX, or drop it on this window");
    ASSERT_TRUE(phone.waitForScreen(welcome, qp::test::kSessionBound))
        << phone.screen().toStdString() << diagnostics();
    ASSERT_TRUE(
        phone.waitForScreen(QStringLiteral("QorPhone finds the PBX by itself"), qp::test::kStepBound));
    EXPECT_TRUE(phone.waitForScreen(QStringLiteral("No active account"), qp::test::kStepBound))
        << phone.screen().toStdString();
    EXPECT_EQ(e2e::rawKeys(phone.screen()), QStringList()) << phone.screen().toStdString();

    // OK, then Qor ▸ Accounts from the menu bar.
    const auto clickOn = [&](const QString& cls, const QString& text) {
        return e2e::waitUntil(
            [&] {
                const e2e::ProbeItem item = e2e::probeText(phone.screen(), cls, text);
                return item.found &&
                       e2e::click(x.display(), item.x + item.width / 2, item.y + item.height / 2);
            },
            qp::test::kStepBound);
    };
    ASSERT_TRUE(clickOn(QStringLiteral("QPushButton"), QStringLiteral("OK"))) << phone.screen().toStdString();
    ASSERT_TRUE(e2e::waitUntil([&] { return !phone.screen().contains(welcome); }, qp::test::kStepBound));

    // The Help menu shows its titles as written: the "&" is not taken for a key mark.
    ASSERT_TRUE(clickOn(QStringLiteral("QMenuBar"), QStringLiteral("Help"))) << phone.screen().toStdString();
    EXPECT_TRUE(e2e::waitUntil(
        [&] {
            return e2e::probeText(phone.screen(), QStringLiteral("QMenu"),
                                  QStringLiteral("Installing & Configuring Qor"))
                .found;
        },
        qp::test::kStepBound))
        << phone.screen().toStdString();
    e2e::xdotool(x.display(), {QStringLiteral("key"), QStringLiteral("Escape")});
    ASSERT_TRUE(e2e::waitUntil([&] { return !phone.screen().contains(QStringLiteral("Installing")); },
                               qp::test::kStepBound));

    ASSERT_TRUE(clickOn(QStringLiteral("QMenuBar"), QStringLiteral("Qor"))) << phone.screen().toStdString();
    ASSERT_TRUE(clickOn(QStringLiteral("QMenu"), QStringLiteral("Accounts"))) << phone.screen().toStdString();
    ASSERT_TRUE(phone.waitForScreen(QStringLiteral("Send welcome e-mail"), qp::test::kSessionBound))
        << phone.screen().toStdString();
    for (const char* button : {"Edit", "Delete", "Register again", "Send welcome e-mail"})
        EXPECT_TRUE(e2e::probeText(phone.screen(), QStringLiteral("QPushButton"),
                                   QLatin1String(button) + QStringLiteral(" (off)"))
                        .found)
            << button << "\n"
            << phone.screen().toStdString();
    EXPECT_EQ(e2e::rawKeys(phone.screen()), QStringList()) << phone.screen().toStdString();
    EXPECT_TRUE(x.screenshot(QStringLiteral(QP_SCREENSHOT_DIR "/first-start-accounts.png"), &error))
        << error.toStdString();
    EXPECT_EQ(phone.stop(), 0) << diagnostics();
}

// The light colour scheme, chosen in the settings before the start.
TEST_F(E2e, OpensInTheLightScheme) {
    ASSERT_TRUE(phone.writeTheme(1));
    startPhone(QStringLiteral("http://127.0.0.1:%1").arg(freePort()));
    ASSERT_TRUE(phone.waitForScreen(QStringLiteral("Ready"), qp::test::kSessionBound))
        << phone.screen().toStdString() << diagnostics();
    const QString window = e2e::visibleWindow(x.display(), phone.pid());
    ASSERT_FALSE(window.isEmpty()) << diagnostics();
    QString error;
    EXPECT_TRUE(x.screenshot(QStringLiteral(QP_SCREENSHOT_DIR "/idle-light.png"), &error,
                             e2e::windowGeometry(x.display(), window)))
        << error.toStdString();
    EXPECT_EQ(phone.stop(), 0) << diagnostics();
}

}  // namespace
