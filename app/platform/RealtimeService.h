// Real-time priority for the media clocks of an ordinary user, through the desktop's real-time service on
// the system bus (org.freedesktop.RealtimeKit1): a clock thread the system refuses SCHED_FIFO hands its
// kernel id to request() (the stack's priority helper, once install() is called), and this asks the service
// for a low real-time priority for that thread, or failing that a raised nice level. The process's
// real-time CPU limit (RLIMIT_RTTIME) is lowered once to what the service demands before the first request.
// One log line per thread with the outcome; without a bus or a service one line in all, and no more asking.
//
// Threads: request() from any thread (it posts and returns at once, never waits on the bus); everything
// else on the thread that owns the object (the main thread), whose event loop carries the bus's answers.
// The owner destroys it after the media threads are gone; a request that comes later is dropped.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <cstdint>
#include <vector>

class RealtimeService : public QObject {
public:
    explicit RealtimeService(QDBusConnection bus = QDBusConnection::systemBus());
    ~RealtimeService() override;

    // Makes this object the stack's media clock priority helper, until it is destroyed.
    void install();
    // From any thread: asks for a real-time priority (at most `priority`) for the thread `tid` of this
    // process. Returns at once.
    void request(int64_t tid, int priority);

    // What the service says it allows. A value out of its range (a real-time CPU limit of zero would have the
    // kernel kill the process the moment a clock runs at real-time priority) makes the service unusable.
    struct Limits {
        int maxPriority = 0;
        int minNice = 0;
        qlonglong rttimeMaxUs = 0;
    };
    // Reads the property `name` of the service's answer into `limits`; an empty text when it was read,
    // else why not. Unknown names are refused.
    static QString readLimit(const QString& name, const QVariant& value, Limits* limits);

private:
    struct Thread {
        int64_t tid;
        int priority;
    };
    enum class State { Unknown, Fetching, Ready, Unavailable };

    void onRequest(Thread t);
    void fetchLimits();
    void onLimits(const QString& error);
    void askRealtime(Thread t);
    void askHighPriority(Thread t, const QString& refusal);
    void unavailable(const QString& why);

    QDBusConnection m_bus;
    State m_state = State::Unknown;
    std::vector<Thread> m_waiting;  // asked before the service's limits were known
    int m_pendingLimits = 0;
    QString m_limitsError;
    Limits m_limits;
};
