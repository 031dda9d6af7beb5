// Real-time priority for the media clocks through the desktop's real-time service, against a fake service
// on a private bus that the test makes the system bus. The fake keeps the real one's rules: the thread must
// belong to the process, the priority be within its maximum, and the process's real-time CPU limit no
// higher than it allows; it grants or refuses as each case says.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusError>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "app/core/CoreLog.h"
#include "app/platform/RealtimeService.h"
#include "stack/media/DeadlineThread.h"
#include "testing/QtWait.h"
#include "testing/WithoutRealtimeRight.h"

namespace {

const QString kService = QStringLiteral("org.freedesktop.RealtimeKit1");

struct Answers {
    int maxPriority = 20;
    int minNice = -15;
    qlonglong rttimeMaxUs = 200000;
    bool grantRealtime = true;
    bool grantHighPriority = true;
};

struct Call {
    QString method;
    qulonglong pid = 0, tid = 0;
    qlonglong value = 0;                    // the priority or nice level asked for
    rlim_t rttimeHard = 0, rttimeSoft = 0;  // the caller's real-time CPU limit when it asked
};

class FakeRealtimeKit : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.RealtimeKit1")
    Q_PROPERTY(int MaxRealtimePriority READ maxRealtimePriority)
    Q_PROPERTY(int MinNiceLevel READ minNiceLevel)
    Q_PROPERTY(qlonglong RTTimeUSecMax READ rttimeUSecMax)

public:
    explicit FakeRealtimeKit(const Answers& a) : m_answers(a) {}
    int maxRealtimePriority() const { return m_answers.maxPriority; }
    int minNiceLevel() const { return m_answers.minNice; }
    qlonglong rttimeUSecMax() const { return m_answers.rttimeMaxUs; }
    std::vector<Call> calls() const {
        std::lock_guard<std::mutex> l(m_lock);
        return m_calls;
    }

public slots:
    void MakeThreadRealtimeWithPID(qulonglong pid, qulonglong tid, uint priority) {
        const Call c = record(QStringLiteral("realtime"), pid, tid, priority);
        if (!threadOf(pid, tid) || priority < 1 || int(priority) > m_answers.maxPriority)
            sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("no such thread or priority"));
        else if (c.rttimeHard > rlim_t(m_answers.rttimeMaxUs))
            sendErrorReply(QDBusError::AccessDenied, QStringLiteral("real-time CPU limit too high"));
        else if (!m_answers.grantRealtime)
            sendErrorReply(QDBusError::AccessDenied, QStringLiteral("real-time refused"));
    }
    void MakeThreadHighPriorityWithPID(qulonglong pid, qulonglong tid, int nice) {
        record(QStringLiteral("high"), pid, tid, nice);
        if (!threadOf(pid, tid) || nice < m_answers.minNice)
            sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("no such thread or nice level"));
        else if (!m_answers.grantHighPriority)
            sendErrorReply(QDBusError::AccessDenied, QStringLiteral("high priority refused"));
    }

private:
    static bool threadOf(qulonglong pid, qulonglong tid) {
        return QFileInfo::exists(QStringLiteral("/proc/%1/task/%2").arg(pid).arg(tid));
    }
    Call record(const QString& method, qulonglong pid, qulonglong tid, qlonglong value) {
        Call c{method, pid, tid, value, 0, 0};
        rlimit rt{};
        if (prlimit(pid_t(pid), RLIMIT_RTTIME, nullptr, &rt) == 0) {
            c.rttimeHard = rt.rlim_max;
            c.rttimeSoft = rt.rlim_cur;
        }
        std::lock_guard<std::mutex> l(m_lock);
        m_calls.push_back(c);
        return c;
    }

    const Answers m_answers;
    mutable std::mutex m_lock;
    std::vector<Call> m_calls;
};

using qp::test::processUntil;

// Two media clock threads without the right to a real-time priority, as an ordinary user's: each asks the
// installed helper when it starts, and records its kernel id.
class MediaClocks {
public:
    MediaClocks() {
        for (int i = 0; i < 2; ++i)
            m_clocks.push_back(std::make_unique<qp::stack::media::DeadlineThread>(
                [this, i] { m_tids[i] = int64_t(syscall(SYS_gettid)); }));
        std::thread owner([this] {
            qp::test::WithoutRealtimeRight without;
            for (auto& c : m_clocks)
                m_started = c->start() && m_started;
        });
        owner.join();
        for (auto& c : m_clocks)
            c->arm(0);
    }
    bool started() const { return m_started; }
    bool ran() const { return m_tids[0] != 0 && m_tids[1] != 0; }
    std::set<qulonglong> tids() const { return {qulonglong(m_tids[0].load()), qulonglong(m_tids[1].load())}; }

private:
    std::vector<std::unique_ptr<qp::stack::media::DeadlineThread>> m_clocks;
    std::atomic<int64_t> m_tids[2]{{0}, {0}};
    bool m_started = true;
};

class RealtimeServiceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_daemon = new QProcess;
        s_daemon->start(
            QStringLiteral("dbus-daemon"),
            {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address")});
        if (s_daemon->waitForReadyRead(qp::test::msecs(qp::test::kStepBound)))
            s_address = QString::fromUtf8(s_daemon->readLine()).trimmed();
        // The program's own bus from here on: QDBusConnection::systemBus() honours it.
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", s_address.toUtf8());
    }
    static void TearDownTestSuite() {
        s_daemon->terminate();
        s_daemon->waitForFinished(qp::test::msecs(qp::test::kStepBound));
        delete s_daemon;
        s_daemon = nullptr;
    }
    void SetUp() override {
        ASSERT_FALSE(s_address.isEmpty())
            << "dbus-daemon did not start: " << s_daemon->errorString().toStdString();
        corelog::setSink([this](const QString& line) { m_lines << line; });
        m_serviceThread.start();
    }
    void TearDown() override {
        stopService();
        m_serviceThread.quit();
        m_serviceThread.wait();
        corelog::setSink(nullptr);
    }
    // The service answers from a thread (and a connection) of its own, as another program would.
    FakeRealtimeKit* startService(const Answers& a) {
        QDBusConnection bus = QDBusConnection::connectToBus(s_address, QStringLiteral("fake-service"));
        m_fake = new FakeRealtimeKit(a);
        m_fake->moveToThread(&m_serviceThread);
        bus.registerObject(QStringLiteral("/org/freedesktop/RealtimeKit1"), m_fake,
                           QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties);
        EXPECT_TRUE(bus.registerService(kService));
        return m_fake;
    }
    void stopService() {
        if (!m_fake)
            return;
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-service"));
        QMetaObject::invokeMethod(
            m_fake, [f = m_fake] { delete f; }, Qt::BlockingQueuedConnection);
        m_fake = nullptr;
    }

    // With the service answering `a`, the helper installed and two clocks started: once they ran and the log
    // holds `lines` lines, `check` looks at what the service was asked while the clocks still exist.
    void withClocks(const Answers& a, qsizetype lines,
                    const std::function<void(const FakeRealtimeKit*, const MediaClocks&)>& check) {
        m_lines.clear();
        const FakeRealtimeKit* fake = startService(a);
        {
            RealtimeService service;
            service.install();
            MediaClocks clocks;
            ASSERT_TRUE(clocks.started());
            ASSERT_TRUE(processUntil([&] { return clocks.ran() && m_lines.size() >= lines; }))
                << m_lines.join('\n').toStdString();
            check(fake, clocks);
        }
        stopService();
    }

    static inline QProcess* s_daemon = nullptr;
    static inline QString s_address;
    QThread m_serviceThread;
    FakeRealtimeKit* m_fake = nullptr;
    QStringList m_lines;
};

// What each media clock thread gets from the service, and the one line it logs.
TEST_F(RealtimeServiceTest, EachRefusedClockAsksTheServiceForItselfAndLogsWhatItGot) {
    struct Case {
        const char* name;
        Answers answers;
        const char* expectMethod;  // the last call for each thread
        int expectValue;           // its priority or nice level
        const char* expectLine;
    } cases[] = {
        // First: the process's real-time CPU limit is still the system's (unlimited) here.
        {"granted real-time", {}, "realtime", 1, "real-time priority 1 from the real-time service"},
        {"granted under a tighter CPU limit", {.rttimeMaxUs = 50000}, "realtime", 1, "real-time priority 1"},
        {"real-time refused, high priority at the level the stack asks",
         {.grantRealtime = false},
         "high",
         -10,
         "nice -10 from the real-time service (real-time refused: org.freedesktop.DBus.Error.AccessDenied"},
        {"real-time refused, high priority at the service's floor",
         {.minNice = -5, .grantRealtime = false},
         "high",
         -5,
         "nice -5 from the real-time service"},
        {"both refused",
         {.grantRealtime = false, .grantHighPriority = false},
         "high",
         -10,
         "refused real-time (org.freedesktop.DBus.Error.AccessDenied: real-time refused) and high priority "
         "(org.freedesktop.DBus.Error.AccessDenied: high priority refused)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(
            withClocks(c.answers, 2, [&](const FakeRealtimeKit* fake, const MediaClocks& clocks) {
                std::set<qulonglong> asked;
                for (const Call& call : fake->calls()) {
                    EXPECT_EQ(call.pid, qulonglong(::getpid()));
                    asked.insert(call.tid);
                    if (call.method == QLatin1String("realtime")) {
                        EXPECT_GE(call.value, 1);
                        EXPECT_LE(call.value, c.answers.maxPriority);
                        EXPECT_LE(call.rttimeHard, rlim_t(c.answers.rttimeMaxUs));
                        EXPECT_LE(call.rttimeSoft, call.rttimeHard);
                    }
                }
                EXPECT_EQ(asked, clocks.tids());
                for (const qulonglong tid : clocks.tids()) {
                    Call last;
                    for (const Call& call : fake->calls())
                        if (call.tid == tid)
                            last = call;
                    EXPECT_EQ(last.method, QLatin1String(c.expectMethod));
                    EXPECT_EQ(last.value, c.expectValue);
                    EXPECT_EQ(m_lines.filter(QStringLiteral("thread %1:").arg(tid)).size(), 1)
                        << m_lines.join('\n').toStdString();
                }
                EXPECT_EQ(m_lines.filter(QLatin1String(c.expectLine)).size(), 2)
                    << m_lines.join('\n').toStdString();
            }));
    }
}

// Limits out of their range leave the service unused: a real-time CPU limit of zero set as the process's own
// would have the kernel kill the process once a clock ran at real-time priority.
TEST_F(RealtimeServiceTest, LimitsOutOfRangeLeaveTheServiceUnused) {
    const struct {
        Answers answers;
        const char* expectLine;
    } cases[] = {
        {{.rttimeMaxUs = 0}, "RTTimeUSecMax out of range: 0"},
        {{.rttimeMaxUs = -5}, "RTTimeUSecMax out of range: -5"},
        {{.maxPriority = 0}, "MaxRealtimePriority out of range: 0"},
        {{.maxPriority = 1000}, "MaxRealtimePriority out of range: 1000"},
        {{.minNice = 40}, "MinNiceLevel out of range: 40"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expectLine);
        ASSERT_NO_FATAL_FAILURE(
            withClocks(c.answers, 1, [&](const FakeRealtimeKit* fake, const MediaClocks&) {
                ASSERT_EQ(m_lines.size(), 1) << m_lines.join('\n').toStdString();
                EXPECT_TRUE(m_lines[0].contains(QLatin1String("real-time service unavailable")));
                EXPECT_TRUE(m_lines[0].contains(QLatin1String(c.expectLine))) << m_lines[0].toStdString();
                EXPECT_TRUE(fake->calls().empty());
            }));
    }
}

// Without a service, or without a bus at all, the clocks go on as they are: one line for every thread that
// asks, then or later, and nothing waits.
TEST_F(RealtimeServiceTest, WithoutServiceOrBusOneLineInAll) {
    struct Case {
        const char* name;
        QDBusConnection bus;
        const char* expectLine;
    } cases[] = {
        {"a bus without the service", QDBusConnection::systemBus(),
         "org.freedesktop.DBus.Error.ServiceUnknown"},
        {"no bus",
         QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/qorphone-test-bus"),
                                       QStringLiteral("no-bus")),
         "no system bus"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_lines.clear();
        RealtimeService service(c.bus);
        service.install();
        {
            MediaClocks clocks;
            ASSERT_TRUE(clocks.started());
            ASSERT_TRUE(processUntil([&] { return clocks.ran() && !m_lines.isEmpty(); }));
        }
        // Both threads asked before their clocks ran: whatever was still posted is handled now, and so is a
        // later thread's request.
        service.request(int64_t(syscall(SYS_gettid)), 1);
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        ASSERT_EQ(m_lines.size(), 1) << m_lines.join('\n').toStdString();
        EXPECT_TRUE(m_lines[0].contains(QLatin1String("real-time service unavailable")))
            << m_lines[0].toStdString();
        EXPECT_TRUE(m_lines[0].contains(QLatin1String(c.expectLine))) << m_lines[0].toStdString();
    }
}

}  // namespace

#include "RealtimeServiceTest.moc"
