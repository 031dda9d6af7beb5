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
#include "testing/RunnerProbes.h"
#include "testing/TestTiming.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <cstring>

#include <QCoreApplication>
#include <QDataStream>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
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

// A socket path in a folder of this process's own, closed to others.
QString uniqueName() {
    static QTemporaryDir folder;
    static int n = 0;
    return folder.filePath(QStringLiteral("qorphone-test-%1").arg(++n));
}

// Sets an environment variable (or unsets it, for a null value) for the scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const QByteArray& value)
        : m_name(name), m_had(qEnvironmentVariableIsSet(name)) {
        m_old = qgetenv(name);
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    ~ScopedEnv() {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

private:
    const char* m_name;
    bool m_had;
    QByteArray m_old;
};

// Another user (65534) listening on `path`, as a child process: it binds as this user (to reach a folder
// of ours, as only root could), becomes the other user before it listens (the kernel records the listener's
// user then), takes one connection, and reports what it received through `report` before it exits.
// `folderToMake`, when given, is made first as that user (a folder planted before ours).
pid_t plantListener(const QString& path, int report, const QString& folderToMake = {}) {
    const QByteArray socketPath = QFile::encodeName(path);
    const QByteArray folder = QFile::encodeName(folderToMake);
    int ready[2];
    if (::pipe(ready) != 0)
        return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ready[0]);
        const auto becomeOther = [] {
            return ::setresgid(65534, 65534, 65534) == 0 && ::setresuid(65534, 65534, 65534) == 0;
        };
        if (!folder.isEmpty() && (!becomeOther() || ::mkdir(folder.constData(), 0700) != 0))
            ::_exit(2);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socketPath.constData(), sizeof address.sun_path - 1);
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            ::_exit(3);
        if (folder.isEmpty() && !becomeOther())
            ::_exit(4);
        if (::listen(fd, 4) != 0 || ::write(ready[1], "r", 1) != 1)
            ::_exit(5);
        const int c = ::accept(fd, nullptr, nullptr);
        char buffer[512];
        ssize_t n = 0;
        while (c >= 0 && (n = ::read(c, buffer, sizeof buffer)) > 0)
            if (::write(report, buffer, size_t(n)) != n)
                ::_exit(6);
        ::_exit(0);
    }
    ::close(ready[1]);
    char r = 0;
    const bool listening = child > 0 && ::read(ready[0], &r, 1) == 1;
    ::close(ready[0]);
    if (child > 0 && !listening) {
        ::waitpid(child, nullptr, 0);
        return -1;
    }
    return child;
}

// What the planted listener received, once it has ended (its report closed); kills it after the bound.
QByteArray listenerReport(pid_t child, int report) {
    QByteArray received;
    QElapsedTimer t;
    t.start();
    for (;;) {
        pollfd p{report, POLLIN, 0};
        const int left = qp::test::msecs(qp::test::kStepBound) - int(t.elapsed());
        if (left <= 0 || ::poll(&p, 1, left) <= 0) {
            ::kill(child, SIGKILL);
            received += "<no end>";
            break;
        }
        char buffer[512];
        const ssize_t n = ::read(report, buffer, sizeof buffer);
        if (n <= 0)
            break;
        received.append(buffer, n);
    }
    ::waitpid(child, nullptr, 0);
    ::close(report);
    return received;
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

// Another user listening on the hand-over socket first (only root could put one in the user's folder) is
// handed nothing: this start goes on, says why, and is the one later starts of this user hand over to.
TEST(SingleInstance, AListenerOfAnotherUserIsHandedNothing) {
    if (!qp::test::canSwitchUsers())
        GTEST_SKIP() << "the runner cannot switch users";
    const QString name = uniqueName();
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t other = plantListener(name, report[1]);
    ::close(report[1]);
    ASSERT_GT(other, 0);

    LogCapture log;
    SingleInstance first(name);
    QStringList received;
    first.onArguments = [&received](const QStringList& args) { received = args; };
    EXPECT_TRUE(first.claim({"tel:123", "/tmp/office.qorconfig"}));
    EXPECT_EQ(listenerReport(other, report[0]), QByteArray());
    EXPECT_TRUE(log.lines.filter("held by user 65534").size() == 1) << log.lines.join(" | ").toStdString();

    SingleInstance second(name);
    EXPECT_FALSE(second.claim({"tel:456"}));
    ASSERT_TRUE(processUntil([&] { return !received.isEmpty(); }));
    EXPECT_EQ(received, QStringList{"tel:456"});
}

// Without a runtime folder the socket goes into a folder of the user's own in the temporary folder. One
// that another user made there first is never used, whatever listens in it: this start runs alone and says
// why.
TEST(SingleInstance, AFallbackFolderMadeByAnotherUserIsNeverUsed) {
    if (!qp::test::canSwitchUsers())
        GTEST_SKIP() << "the runner cannot switch users";
    QTemporaryDir data, probeTmp, sharedTmp;
    ASSERT_TRUE(QFile::setPermissions(sharedTmp.path(), QFileDevice::Permissions(0x7777)));  // as /tmp
    ScopedEnv dataDir("QORPHONE_DATA_DIR", QFile::encodeName(data.path()));
    ScopedEnv runtime("XDG_RUNTIME_DIR", QByteArray());
    QString socketName;
    {
        ScopedEnv tmp("TMPDIR", QFile::encodeName(probeTmp.path()));
        socketName = QFileInfo(SingleInstance::defaultName()).fileName();
    }
    ScopedEnv tmp("TMPDIR", QFile::encodeName(sharedTmp.path()));
    const QString folder = QStringLiteral("%1/qorphone-%2").arg(sharedTmp.path()).arg(::geteuid());
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t other = plantListener(folder + '/' + socketName, report[1], folder);
    ::close(report[1]);
    ASSERT_GT(other, 0);

    LogCapture log;
    const QString name = SingleInstance::defaultName();
    EXPECT_EQ(name, folder + '/' + socketName);
    SingleInstance first(name);
    EXPECT_TRUE(first.claim({"tel:123"}));
    EXPECT_TRUE(log.lines.filter("belongs to user 65534: starting alone").size() == 1)
        << log.lines.join(" | ").toStdString();
    // The listener's first connection is this test's own: nothing came before it.
    QLocalSocket end;
    end.connectToServer(name);
    ASSERT_TRUE(end.waitForConnected(qp::test::msecs(qp::test::kStepBound)));
    end.write("END");
    end.waitForBytesWritten(qp::test::msecs(qp::test::kStepBound));
    end.disconnectFromServer();
    EXPECT_EQ(listenerReport(other, report[0]), QByteArray("END"));
}

// Where the socket goes: the runtime folder when it is the user's alone, else a 0700 folder of the user's
// own in the temporary folder (made, or closed again when its mode was widened).
TEST(SingleInstance, TheSocketGoesWhereOnlyTheUserCanReach) {
    QTemporaryDir data, runtime, tmp;
    ScopedEnv dataDir("QORPHONE_DATA_DIR", QFile::encodeName(data.path()));
    ScopedEnv tmpDir("TMPDIR", QFile::encodeName(tmp.path()));
    const QString fallback = QStringLiteral("%1/qorphone-%2").arg(tmp.path()).arg(::geteuid());
    const auto folderOf = [](const QByteArray& runtimeDir) {
        ScopedEnv env("XDG_RUNTIME_DIR", runtimeDir);
        return QFileInfo(SingleInstance::defaultName()).path();
    };
    EXPECT_EQ(folderOf(QFile::encodeName(runtime.path())), runtime.path());
    EXPECT_EQ(folderOf(QByteArray()), fallback);
    EXPECT_EQ(SingleInstance::folderProblem(fallback), QString());
    ASSERT_TRUE(QFile::setPermissions(runtime.path(), QFileDevice::Permissions(0x7755)));
    ASSERT_TRUE(QFile::setPermissions(fallback, QFileDevice::Permissions(0x7755)));
    EXPECT_EQ(folderOf(QFile::encodeName(runtime.path())), fallback);
    EXPECT_EQ(SingleInstance::folderProblem(fallback), QString());
    EXPECT_EQ(folderOf(QFile::encodeName(data.filePath("missing"))), fallback);
}

TEST(SingleInstance, SocketLeftByACrashedRunIsTakenOver) {
    const QString name = uniqueName();
    QFile stale(name);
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
