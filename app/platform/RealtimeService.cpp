/*
 * Turns each request for a faster media clock thread into D-Bus calls to RealtimeKit, without ever
 * blocking on an answer. The stack's hook lands in a free function on the asking thread, which
 * posts the request to the thread that owns the object; from there on the state and the waiting
 * list need no lock. The first request starts reading the service's limits, and requests that come
 * meanwhile wait. Once the limits are in and the process's own CPU limit is lowered, each thread
 * is asked for real-time priority, then for a nice level if that is refused.
 */
#include "app/platform/RealtimeService.h"

#include "app/core/CoreLog.h"
#include "stack/media/DeadlineThread.h"

#include <sys/resource.h>
#include <unistd.h>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QMetaObject>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <mutex>

namespace {

// Serves as the bus name and as the interface name of both priority methods.
const QString kService = QStringLiteral("org.freedesktop.RealtimeKit1");
const QString kPath = QStringLiteral("/org/freedesktop/RealtimeKit1");
// The nice level the stack itself asks for when it may; the service's own floor when that is higher.
constexpr int kWantedNice = -10;

// The installed object, read by media threads: the lock only keeps it alive while a request is posted.
std::mutex g_installedLock;
RealtimeService* g_installed = nullptr;

// Runs on the thread that wants the priority. The lock is held through request() so that the
// destructor cannot finish in between; this is brief because request() only posts. With no object
// installed the request is dropped.
void helper(int64_t tid, int priority) {
    std::lock_guard<std::mutex> lock(g_installedLock);
    if (g_installed)
        g_installed->request(tid, priority);
}

QString errorText(const QDBusError& e) {
    return e.name() + QStringLiteral(": ") + e.message();
}

}  // namespace

RealtimeService::RealtimeService(QDBusConnection bus) : m_bus(std::move(bus)) {}

// Only the object installed last removes the hook. One that a later install() has replaced leaves
// its successor in place.
RealtimeService::~RealtimeService() {
    std::lock_guard<std::mutex> lock(g_installedLock);
    if (g_installed == this) {
        g_installed = nullptr;
        qp::stack::media::setMediaClockPriorityHelper(nullptr);
    }
}

void RealtimeService::install() {
    std::lock_guard<std::mutex> lock(g_installedLock);
    g_installed = this;
    qp::stack::media::setMediaClockPriorityHelper(&helper);
}

// Queued even when called on the owner's thread, so onRequest() runs from the event loop. The
// posted call is bound to this object: Qt discards it if the object is destroyed first.
void RealtimeService::request(int64_t tid, int priority) {
    QMetaObject::invokeMethod(
        this,
        [this, tid, priority] {
            onRequest({tid, priority});
        },
        Qt::QueuedConnection);
}

void RealtimeService::onRequest(Thread t) {
    switch (m_state) {
        case State::Unavailable:
            return;
        case State::Ready:
            askRealtime(t);
            return;
        case State::Fetching:
            m_waiting.push_back(t);
            return;
        // The bus is first looked at here, on the first request, so a process without media clocks
        // sends the service nothing.
        case State::Unknown:
            if (!m_bus.isConnected()) {
                unavailable(QStringLiteral("no system bus"));
                return;
            }
            m_waiting.push_back(t);
            fetchLimits();
            return;
    }
}

// Sends the three property reads at once and counts the answers down, in whatever order they come.
// The last one calls onLimits(), whether the reads succeeded or not.
void RealtimeService::fetchLimits() {
    m_state = State::Fetching;
    m_limitsError.clear();
    const QString props[] = {QStringLiteral("MaxRealtimePriority"), QStringLiteral("MinNiceLevel"),
                             QStringLiteral("RTTimeUSecMax")};
    m_pendingLimits = int(std::size(props));
    for (const QString& name : props) {
        QDBusMessage get = QDBusMessage::createMethodCall(
            kService, kPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        get << kService << name;
        auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(get), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, name](QDBusPendingCallWatcher* w) {
            QDBusPendingReply<QDBusVariant> reply = *w;
            const QString error = reply.isError() ? errorText(reply.error())
                                                  : readLimit(name, reply.value().variant(), &m_limits);
            // The first failure is the one reported: a later answer, good or bad, does not replace
            // it.
            if (m_limitsError.isEmpty())
                m_limitsError = error;
            // The watcher is the sender of the signal being handled, so it may only be deleted
            // once control is back in the event loop.
            w->deleteLater();
            if (--m_pendingLimits == 0)
                onLimits(m_limitsError);
        });
    }
}

// Writes to `limits` only after the type and range checks have passed, so a refused value leaves
// the field as it was. For example, a MinNiceLevel of -15 is stored, while a MaxRealtimePriority
// of 0 gives "MaxRealtimePriority out of range: 0".
QString RealtimeService::readLimit(const QString& name, const QVariant& value, Limits* limits) {
    // Numbers only: a text that happens to read as one is not what the service sends.
    const int type = value.metaType().id();
    const bool numeric = type == QMetaType::Int || type == QMetaType::UInt || type == QMetaType::LongLong ||
                         type == QMetaType::ULongLong || type == QMetaType::Short ||
                         type == QMetaType::UShort || type == QMetaType::UChar;
    bool ok = numeric;
    const qlonglong v = ok ? value.toLongLong(&ok) : 0;
    struct Range {
        const char* name;
        qlonglong least, most;
    };
    // Priorities as SCHED_FIFO has them, nice levels as setpriority takes them, a CPU limit of at least a
    // millisecond.
    static constexpr Range kRanges[] = {{"MaxRealtimePriority", 1, 99},
                                        {"MinNiceLevel", -20, 19},
                                        {"RTTimeUSecMax", 1000, std::numeric_limits<qlonglong>::max()}};
    for (const Range& r : kRanges) {
        if (name != QLatin1String(r.name))
            continue;
        if (!ok)
            return QStringLiteral("%1 is not a number").arg(name);
        if (v < r.least || v > r.most)
            return QStringLiteral("%1 out of range: %2").arg(name).arg(v);
        if (name == QLatin1String("MaxRealtimePriority"))
            limits->maxPriority = int(v);
        else if (name == QLatin1String("MinNiceLevel"))
            limits->minNice = int(v);
        else
            limits->rttimeMaxUs = v;
        return {};
    }
    return QStringLiteral("unknown limit");
}

// One bad limit out of the three is enough to give up on the service, since every later step
// relies on them.
void RealtimeService::onLimits(const QString& error) {
    if (!error.isEmpty()) {
        unavailable(error);
        return;
    }
    // The service grants nothing to a process that could keep a core busy longer than it allows.
    rlimit rt{};
    // Both limits are only ever lowered. With a service maximum of 200000 us, an unlimited pair
    // becomes 200000 and 200000, while a soft limit of 100000 stays. The soft limit is cut after
    // the hard one because setrlimit refuses a soft limit above the hard. An ordinary process
    // cannot raise the hard limit again.
    if (getrlimit(RLIMIT_RTTIME, &rt) == 0) {
        const auto most = rlim_t(m_limits.rttimeMaxUs);
        rt.rlim_max = std::min(rt.rlim_max, most);
        rt.rlim_cur = std::min(rt.rlim_cur, rt.rlim_max);
        // A failure here is logged and the requests still go out; if the service then refuses
        // real-time priority, the nice level is tried.
        if (setrlimit(RLIMIT_RTTIME, &rt) != 0)
            corelog::write(QStringLiteral("SYS: cannot limit real-time CPU time to %1 us: %2")
                               .arg(m_limits.rttimeMaxUs)
                               .arg(QString::fromLocal8Bit(std::strerror(errno))));
    }
    m_state = State::Ready;
    std::vector<Thread> waiting;
    waiting.swap(m_waiting);
    for (const Thread& t : waiting)
        askRealtime(t);
}

// Asks for the lower of the wanted priority and the service's maximum: 20 wanted with 10 allowed
// asks for 10.
void RealtimeService::askRealtime(Thread t) {
    const int priority = std::min(t.priority, m_limits.maxPriority);
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService,
                                                       QStringLiteral("MakeThreadRealtimeWithPID"));
    // The casts choose the D-Bus argument types, two 64-bit unsigned and one 32-bit unsigned,
    // which must match the method's signature. The floor of 0 keeps a negative priority from
    // wrapping to a huge unsigned number.
    call << qulonglong(::getpid()) << qulonglong(t.tid) << uint(std::max(priority, 0));
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, t, priority](QDBusPendingCallWatcher* w) {
                const QDBusPendingReply<> reply = *w;
                // The reason for this refusal travels with the second request, so that a single
                // log line can tell both outcomes.
                if (reply.isError())
                    askHighPriority(t, errorText(reply.error()));
                else
                    corelog::write(
                        QStringLiteral("SYS: media clock thread %1: real-time priority %2 from the real-time "
                                       "service")
                            .arg(t.tid)
                            .arg(priority));
                w->deleteLater();
            });
}

void RealtimeService::askHighPriority(Thread t, const QString& refusal) {
    // A lower nice level means more CPU, so the larger number is the more modest wish: a service
    // floor of -15 gives -10, a floor of -5 gives -5.
    const int nice = std::max(m_limits.minNice, kWantedNice);
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService,
                                                       QStringLiteral("MakeThreadHighPriorityWithPID"));
    // The nice level goes out as a signed integer, unlike the priority above, since it is normally
    // negative.
    call << qulonglong(::getpid()) << qulonglong(t.tid) << nice;
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [t, nice, refusal](QDBusPendingCallWatcher* w) {
                const QDBusPendingReply<> reply = *w;
                if (reply.isError())
                    corelog::write(QStringLiteral("SYS: media clock thread %1: the real-time service refused "
                                                  "real-time (%2) and high priority (%3)")
                                       .arg(t.tid)
                                       .arg(refusal, errorText(reply.error())));
                else
                    corelog::write(
                        QStringLiteral("SYS: media clock thread %1: nice %2 from the real-time service "
                                       "(real-time refused: %3)")
                            .arg(t.tid)
                            .arg(nice)
                            .arg(refusal));
                w->deleteLater();
            });
}

// Final for this object: nothing leaves the Unavailable state, and the threads still waiting are
// dropped without a request of their own.
void RealtimeService::unavailable(const QString& why) {
    m_state = State::Unavailable;
    m_waiting.clear();
    corelog::write(
        QStringLiteral("SYS: real-time service unavailable (%1): media clocks keep the priority they have")
            .arg(why));
}
