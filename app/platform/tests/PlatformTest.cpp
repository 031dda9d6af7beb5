#include "app/core/AppDelegate.h"
#include "app/core/CoreLog.h"
#include "app/core/PhoneEngine.h"
#include "app/platform/DesktopNotifier.h"
#include "app/platform/LogindKeepAwake.h"
#include "app/platform/LogindSleepWake.h"
#include "app/platform/SingleInstance.h"
#include "app/platform/TrayBusyIndicator.h"
#include "app/platform/X11HotKey.h"
#include "app/platform/X11IdleTime.h"
#include "testing/FakeMainLoop.h"
#include "testing/QtWait.h"
#include "testing/TestTiming.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDataStream>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

using namespace std::chrono_literals;

namespace {

// As on a build server: no D-Bus buses and no X display, whatever the machine running the tests has. Set
// before anything opens a bus.
const bool kNoDesktop = [] {
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/qorphone-test-system-bus");
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/qorphone-test-session-bus");
    qunsetenv("DISPLAY");
    return true;
}();

class LogCapture {
public:
    LogCapture() {
        corelog::setSink([this](const QString& line) { lines << line; });
    }
    ~LogCapture() { corelog::setSink(nullptr); }
    QStringList lines;
};

using qp::test::processUntil;

QString uniqueName() {
    static int n = 0;
    return QStringLiteral("qorphone-test-%1-%2").arg(QCoreApplication::applicationPid()).arg(++n);
}

}  // namespace

TEST(DesktopStandIns, WithoutBusOrDisplayEachSaysSoOnceAndKeepsWorking) {
    ASSERT_TRUE(kNoDesktop);
    struct Row {
        const char* name;
        std::function<void()> run;
    } rows[] = {
        {"keep-awake",
         [] {
             LogindKeepAwake keep;
             keep.setKeepAwake(true);
             keep.setKeepAwake(true);
             keep.setKeepAwake(false);
             EXPECT_FALSE(keep.isHeld());
         }},
        {"sleep and wake",
         [] {
             LogindSleepWake sleepWake;
             EXPECT_FALSE(sleepWake.isAvailable());
             sleepWake.sleepHandled();
         }},
        {"idle time",
         [] {
             X11IdleTime idle;
             EXPECT_FALSE(idle.isAvailable());
             EXPECT_FALSE(idle.idleMilliseconds().has_value());
             EXPECT_FALSE(idle.idleMilliseconds().has_value());
         }},
        {"notifications",
         [] {
             DesktopNotifier notifier;
             EXPECT_FALSE(notifier.notify("Missed call", "201"));
         }},
        {"tray",
         [] {
             TrayBusyIndicator busy;
             busy.setBusy(true);
             EXPECT_TRUE(busy.isBusy());
             busy.setBusy(false);
             EXPECT_FALSE(busy.isBusy());
         }},
    };
    for (const Row& r : rows) {
        LogCapture log;
        r.run();
        EXPECT_EQ(log.lines.size(), 1) << r.name << ": " << log.lines.join(" | ").toStdString();
    }
}

TEST(DesktopStandIns, HotKeyWithoutDisplayFailsWithAnErrorCode) {
    X11HotKey hotKey;
    EXPECT_EQ(hotKey.install(3), -1);
    hotKey.uninstall();
    EXPECT_TRUE(hotKey.frontSelection().isEmpty());
}

TEST(SingleInstance, LaterLaunchHandsItsArgumentsToTheFirst) {
    const QString name = uniqueName();
    SingleInstance first(name);
    QStringList received;
    first.onArguments = [&received](const QStringList& args) { received = args; };
    ASSERT_TRUE(first.claim({}));

    SingleInstance second(name);
    EXPECT_FALSE(second.claim({"tel:123", "/tmp/office.qorconfig"}));
    ASSERT_TRUE(processUntil([&] { return !received.isEmpty(); }));
    EXPECT_EQ(received, (QStringList{"tel:123", "/tmp/office.qorconfig"}));
}

TEST(SingleInstance, SocketLeftByACrashedRunIsTakenOver) {
    const QString name = uniqueName();
    const QString path = QDir::tempPath() + '/' + name;
    QFile stale(path);
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.close();
    LogCapture log;
    SingleInstance first(name);
    EXPECT_TRUE(first.claim({}));
    QLocalSocket probe;
    probe.connectToServer(name);
    EXPECT_TRUE(probe.waitForConnected(qp::test::msecs(qp::test::kStepBound)));
    EXPECT_TRUE(log.lines.isEmpty()) << log.lines.join(" | ").toStdString();
}

TEST(SingleInstance, OversizedMessageIsIgnored) {
    const QString name = uniqueName();
    SingleInstance first(name);
    bool received = false;
    first.onArguments = [&received](const QStringList&) { received = true; };
    ASSERT_TRUE(first.claim({}));
    LogCapture log;
    QLocalSocket socket;
    socket.connectToServer(name);
    ASSERT_TRUE(socket.waitForConnected(qp::test::msecs(qp::test::kStepBound)));
    QDataStream(&socket) << quint32(1u << 30);
    socket.flush();
    ASSERT_TRUE(processUntil([&] { return !log.lines.isEmpty(); }));
    EXPECT_EQ(log.lines, QStringList{"APP: launch message too large, ignored"});
    EXPECT_FALSE(received);
}

TEST(SingleInstance, SecondProgramHandsItsLinkToTheRunningOneAndExits) {
    QTemporaryDir dir;
    qputenv("QORPHONE_DATA_DIR", QFile::encodeName(dir.path()));
    FakeMainLoop loop;
    PhoneEngine hub;
    hub.m_loop = &loop;
    hub.redirectStderr = nullptr;
    hub.init();
    AppDelegate delegate(hub, nullptr, nullptr);
    SingleInstance first(SingleInstance::defaultName());
    first.onArguments = [&delegate](const QStringList& args) { delegate.handleArguments(args); };
    ASSERT_TRUE(first.claim({}));

    QProcess second;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QORPHONE_DATA_DIR", dir.path());
    env.insert("QT_QPA_PLATFORM", "offscreen");
    second.setProcessEnvironment(env);
    second.start(QP_APP_PROGRAM, {"tel:123"});
    ASSERT_TRUE(second.waitForStarted(qp::test::msecs(qp::test::kStepBound)));
    ASSERT_TRUE(processUntil(
        [&] { return second.state() == QProcess::NotRunning && !hub.m_strPendingURLNumber.isNull(); },
        qp::test::bound(std::chrono::milliseconds(30000))))
        << second.readAllStandardError().toStdString();
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(hub.m_strPendingURLNumber, "123");  // still starting up: kept for the first registration
    qunsetenv("QORPHONE_DATA_DIR");
}

TEST(DesktopFile, RegistersTheLinkSchemesAndTheProvisioningFile) {
    QFile file(QStringLiteral(QP_SOURCE_DIR) + "/resources/qorphone.desktop");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    QString mime;
    for (const QString& line : text.split('\n'))
        if (line.startsWith("MimeType="))
            mime = line.mid(9);
    const QStringList types = mime.split(';', Qt::SkipEmptyParts);
    for (const char* type : {"x-scheme-handler/tel", "x-scheme-handler/sip", "x-scheme-handler/dial",
                             "x-scheme-handler/call", "application/x-qorconfig"})
        EXPECT_TRUE(types.contains(type)) << type;
    EXPECT_TRUE(text.contains("\nExec=qorphone %U\n"));
}
