// Qt's hand-overs between threads, made visible to ThreadSanitizer in the instrumented test build (QP_TSAN).
//
// The distribution's Qt is not instrumented: a queued call or a thread-pool task passes through Qt's own
// futex-based locks, which ThreadSanitizer cannot see, so our code before the hand-over and our code after it
// would look unordered. Here each hand-over is keyed by what it hands over, and only its receiving end takes
// it over: a posted event (its address, until Qt deletes it), the slot object of an invoked call, a signal of
// one sender (taken over by the queued calls it makes), a pool task, a semaphore. So a signal nobody listens
// to, or an event posted to a third thread, orders nothing, and a race next to a hand-over stays visible.
// ThreadSanitizer forgets a key's history when its memory is freed, so a reused address does not carry an
// old hand-over along.
//
// Senders are caught by the linker (--wrap, see testing/CMakeLists.txt) where our code calls into Qt, and by
// Qt's signal-spy hook for signals (Qt's own included); receivers by Qt's event-notify callback, by the
// wrapped slot objects and by wrapping pool tasks; a sender's end by Qt's object hook. QThreadPool::start and
// QSemaphore are replaced for the whole process (the executable's definitions come first for every library),
// because Qt's own libraries use them too: QtGui splits large raster fills into pool tasks and waits for them
// on a semaphore, handing over memory it made on one side and frees on the other.
//
// This file is not instrumented, so its own lock and atomics order nothing for ThreadSanitizer; the types of
// its tables are local to it, so that no instrumented copy of their code is linked in its place.
#include <dlfcn.h>
#include <sanitizer/tsan_interface.h>
#include <QCoreApplication>
#include <QSemaphore>
#include <QThreadPool>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

// Declared in Qt's private qobject_p.h, exported by QtCore.
struct QSignalSpyCallbackSet {
    using BeginCallback = void (*)(QObject* caller, int signalIndex, void** argv);
    using EndCallback = void (*)(QObject* caller, int signalIndex);
    BeginCallback signal_begin_callback, slot_begin_callback;
    EndCallback signal_end_callback, slot_end_callback;
};
void qt_register_signal_spy_callbacks(QSignalSpyCallbackSet* callbackSet);
// ThreadSanitizer's runtime: this thread's memory accesses (allocation included) are not recorded between the
// two (not declared in GCC 12's sanitizer headers).
extern "C" void __tsan_ignore_thread_begin();
extern "C" void __tsan_ignore_thread_end();
// Qt's hooks for every object's construction and end (private qhooks_p.h, exported by QtCore).
extern quintptr qtHookData[];

namespace {

void handOver(const void* key) {
    __tsan_release(const_cast<void*>(key));
}
void takeOver(const void* key) {
    __tsan_acquire(const_cast<void*>(key));
}

// The head of Qt's private QAbstractMetaCallEvent (qobject_p.h), the event of a queued call: who emitted
// which signal (the index Qt's signal spy names it by; -1 for QMetaObject::invokeMethod). Checked against
// Qt once at the start (checkMetaCallLayout).
struct MetaCallEventHead : QEvent {
    using QEvent::QEvent;
    virtual void placeMetaCall(QObject*) = 0;
    int signalId;
    const QObject* sender;
};

// The table below must not order the threads that use it, nor show ThreadSanitizer its memory (allocated
// and freed under its own lock, which ThreadSanitizer does not see). Holding a QuietLock hides both; the
// hand-overs made meanwhile still count.
class QuietLock {
public:
    void lock() {
        while (m_held.test_and_set(std::memory_order_acquire)) {
            std::this_thread::yield();
        }
        __tsan_ignore_thread_begin();
    }
    void unlock() {
        __tsan_ignore_thread_end();
        m_held.clear(std::memory_order_release);
    }

private:
    std::atomic_flag m_held = ATOMIC_FLAG_INIT;
};

// A key for each signal of each sender: an emission hands over to it, the queued calls it makes take it
// over on delivery (Qt's own connections too: the HTTP thread's answers reach the main thread this way). A
// sender's keys outlive it for a while, for the calls still queued when it goes; a new object at its address
// starts with keys of its own.
class SignalKeys {
public:
    void emitted(const QObject* sender, int signal) {
        std::lock_guard hold(m_lock);
        handOver(keyIn(m_live[sender], signal, true));
    }
    void delivered(const QObject* sender, int signal) {
        std::lock_guard hold(m_lock);
        for (Senders* table : {&m_live, &m_gone}) {
            auto found = table->find(sender);
            if (found != table->end()) {
                if (const char* key = keyIn(found->second, signal, false)) {
                    takeOver(key);
                }
            }
        }
    }
    void senderGone(const QObject* sender) {
        std::lock_guard hold(m_lock);
        auto found = m_live.find(sender);
        if (found == m_live.end()) {
            return;
        }
        m_gone[sender] = std::move(found->second);
        m_live.erase(found);
        m_goneOrder.push_back(sender);
        // The oldest senders' keys go; ThreadSanitizer forgets what was handed over to them.
        while (m_goneOrder.size() > kGoneKept) {
            m_gone.erase(m_goneOrder.front());
            m_goneOrder.pop_front();
        }
    }

private:
    static constexpr size_t kGoneKept = 50000;
    struct Key {
        int signal;
        std::unique_ptr<char> key;
    };
    using Keys = std::vector<Key>;
    struct Hash {
        size_t operator()(const QObject* o) const { return std::hash<const void*>()(o); }
    };
    using Senders = std::unordered_map<const QObject*, Keys, Hash>;

    static const char* keyIn(Keys& keys, int signal, bool make) {
        for (const Key& k : keys) {
            if (k.signal == signal) {
                return k.key.get();
            }
        }
        if (!make) {
            return nullptr;
        }
        keys.push_back({signal, std::make_unique<char>()});
        return keys.back().key.get();
    }

    QuietLock m_lock;
    Senders m_live, m_gone;
    std::deque<const QObject*> m_goneOrder;  // a sender gone twice is listed twice: harmless
};
SignalKeys g_signals;

bool onEvent(void** data) {
    auto* event = static_cast<QEvent*>(data[1]);
    takeOver(event);
    if (event->type() == QEvent::MetaCall) {
        const auto* call = static_cast<const MetaCallEventHead*>(event);
        if (call->sender) {
            g_signals.delivered(call->sender, call->signalId);
        }
    }
    return false;  // deliver as usual
}

void onSignal(QObject* sender, int signal, void**) {
    g_signals.emitted(sender, signal);
}

QSignalSpyCallbackSet g_spy{onSignal, nullptr, nullptr, nullptr};

constexpr int kHookDataSize = 1, kQtVersion = 2, kRemoveQObject = 4;
using RemoveQObjectHook = void (*)(QObject*);
RemoveQObjectHook g_nextRemoveHook = nullptr;

void onObjectGone(QObject* object) {
    g_signals.senderGone(object);
    if (g_nextRemoveHook) {
        g_nextRemoveHook(object);
    }
}

// A slot object of Qt's wrapped so that its calls are ordered for ThreadSanitizer.
//   Connected: the slot of a connection (QObject::connect). Its making is ordered before every call and every
//   call before its end: Qt frees a connection on whichever thread next cleans its sender's list, ordered
//   with the calls only through Qt's own atomics. (The emissions reach a queued call through SignalKeys.)
//   Invoked: the slot of QMetaObject::invokeMethod, handed over by the caller (posted()); a blocking call's
//   caller is woken through Qt's own semaphore after the slot is gone, so the call and the slot's end hand
//   over to the caller's `wake` key.
class HandedSlot : public QtPrivate::QSlotObjectBase {
public:
    explicit HandedSlot(QtPrivate::QSlotObjectBase* inner, bool invoked = false, char* wake = nullptr)
        : QSlotObjectBase(&impl), m_inner(inner), m_invoked(invoked), m_wake(wake) {
        handOver(&m_made);
    }
    void posted() { handOver(&m_posted); }

private:
    ~HandedSlot() = default;
    static void impl(int which, QSlotObjectBase* self, QObject* receiver, void** args, bool* ret) {
        auto* handed = static_cast<HandedSlot*>(self);
        switch (which) {
            case Destroy:
                // Last of the holds: either side may let go of it, after the calls (if any).
                takeOver(&handed->m_made);
                takeOver(&handed->m_called);
                handed->m_inner->destroyIfLastRef();
                if (handed->m_wake) {
                    handOver(handed->m_wake);
                }
                delete handed;
                break;
            case Call:
                takeOver(&handed->m_made);
                if (handed->m_invoked) {
                    takeOver(&handed->m_posted);
                }
                handed->m_inner->call(receiver, args);
                handOver(&handed->m_called);
                if (handed->m_wake) {
                    handOver(handed->m_wake);
                }
                break;
            case Compare:
                *ret = !handed->m_invoked && handed->m_inner->compare(args);
                break;
            default:
                break;
        }
    }
    QtPrivate::QSlotObjectBase* m_inner;
    bool m_invoked;
    char* m_wake;
    // Keys, one byte each: the slot's making, the invocation, the end of each call.
    char m_made = 0, m_posted = 0, m_called = 0;
};

// Qt's queued calls are read through MetaCallEventHead: a queued signal of a known sender must show that
// sender and signal, or the hand-overs above would silently order nothing (another Qt version).
struct LayoutCheck {
    const QObject* sender = nullptr;
    const QObject* receiver = nullptr;
    bool seen = false;
};
LayoutCheck g_layoutCheck;

bool onLayoutCheckEvent(void** data) {
    auto* event = static_cast<QEvent*>(data[1]);
    if (event->type() == QEvent::MetaCall && data[0] == g_layoutCheck.receiver) {
        const auto* call = static_cast<const MetaCallEventHead*>(event);
        g_layoutCheck.seen =
            call->sender == g_layoutCheck.sender && call->signalId == 2;  // objectNameChanged
    }
    return false;
}

void checkMetaCallLayout() {
    QObject sender, receiver;
    g_layoutCheck = {&sender, &receiver, false};
    QInternal::registerCallback(QInternal::EventNotifyCallback, onLayoutCheckEvent);
    QObject::connect(
        &sender, &QObject::objectNameChanged, &receiver, [] {}, Qt::QueuedConnection);
    sender.setObjectName(QStringLiteral("layout check"));
    QCoreApplication::sendPostedEvents(&receiver, QEvent::MetaCall);
    QInternal::unregisterCallback(QInternal::EventNotifyCallback, onLayoutCheckEvent);
    if (!g_layoutCheck.seen) {
        std::fprintf(stderr, "QtHandoffs: Qt's queued-call event is not laid out as this file expects\n");
        std::abort();
    }
}

// A pool task keyed by its own copy: what the starting thread did before the start is ordered before it runs.
std::function<void()> handedTask(std::function<void()> task) {
    auto held = std::make_shared<std::function<void()>>(std::move(task));
    std::function<void()> wrapped = [held] {
        takeOver(held.get());
        (*held)();
    };
    handOver(held.get());
    return wrapped;
}

// Qt's definition of a function this file replaces.
template <class Fn>
Fn qtFunction(const char* symbol) {
    static_assert(sizeof(Fn) == sizeof(void*));
    void* found = dlvsym(RTLD_NEXT, symbol, "Qt_6");
    if (!found) {
        std::abort();
    }
    Fn fn;
    std::memcpy(&fn, &found, sizeof fn);
    return fn;
}

}  // namespace

namespace qp::testing {

void watchQtHandoffs() {
    if (qtHookData[kHookDataSize] <= quintptr(kRemoveQObject) || qtHookData[kQtVersion] < 0x060000) {
        std::fprintf(stderr, "QtHandoffs: Qt's object hooks are not as this file expects\n");
        std::abort();
    }
    g_nextRemoveHook = reinterpret_cast<RemoveQObjectHook>(qtHookData[kRemoveQObject]);
    qtHookData[kRemoveQObject] = reinterpret_cast<quintptr>(&onObjectGone);
    QInternal::registerCallback(QInternal::EventNotifyCallback, onEvent);
    qt_register_signal_spy_callbacks(&g_spy);
    checkMetaCallLayout();
}

}  // namespace qp::testing

// The linker sends our calls of these Qt functions here (-Wl,--wrap=<symbol>); __real_<symbol> is Qt's.
extern "C" {

bool __real__ZN11QMetaObject16invokeMethodImplEP7QObjectPN9QtPrivate15QSlotObjectBaseEN2Qt14ConnectionTypeEPv(
    QObject*, QtPrivate::QSlotObjectBase*, Qt::ConnectionType, void*);
bool __wrap__ZN11QMetaObject16invokeMethodImplEP7QObjectPN9QtPrivate15QSlotObjectBaseEN2Qt14ConnectionTypeEPv(
    QObject* object, QtPrivate::QSlotObjectBase* slot, Qt::ConnectionType type, void* ret) {
    // A blocking caller wakes through Qt's own semaphore, after the slot is gone: a key of its own.
    std::unique_ptr<char> wake;
    if (type == Qt::BlockingQueuedConnection) {
        wake = std::make_unique<char>();
    }
    auto* handed = new HandedSlot(slot, true, wake.get());
    handed->posted();
    const bool invoked =
        __real__ZN11QMetaObject16invokeMethodImplEP7QObjectPN9QtPrivate15QSlotObjectBaseEN2Qt14ConnectionTypeEPv(
            object, handed, type, ret);
    if (wake) {
        takeOver(wake.get());
    }
    return invoked;
}

QMetaObject::Connection
__real__ZN7QObject11connectImplEPKS_PPvS1_S3_PN9QtPrivate15QSlotObjectBaseEN2Qt14ConnectionTypeEPKiPK11QMetaObject(
    const QObject*, void**, const QObject*, void**, QtPrivate::QSlotObjectBase*, Qt::ConnectionType,
    const int*, const QMetaObject*);
QMetaObject::Connection
__wrap__ZN7QObject11connectImplEPKS_PPvS1_S3_PN9QtPrivate15QSlotObjectBaseEN2Qt14ConnectionTypeEPKiPK11QMetaObject(
    const QObject* sender, void** signal, const QObject* receiver, void** slotPointer,
    QtPrivate::QSlotObjectBase* slot, Qt::ConnectionType type, const int* types,
    const QMetaObject* senderMeta) {
    if (slot) {
        slot = new HandedSlot(slot);
    }
    return __real__ZN7QObject11connectImplEPKS_PPvS1_S3_PN9QtPrivate15QSlotObjectBaseEN2Qt14ConnectionTypeEPKiPK11QMetaObject(
        sender, signal, receiver, slotPointer, slot, type, types, senderMeta);
}

void __real__ZN16QCoreApplication9postEventEP7QObjectP6QEventi(QObject*, QEvent*, int);
void __wrap__ZN16QCoreApplication9postEventEP7QObjectP6QEventi(QObject* receiver, QEvent* event,
                                                               int priority) {
    handOver(event);
    __real__ZN16QCoreApplication9postEventEP7QObjectP6QEventi(receiver, event, priority);
}

bool __real__ZN11QThreadPool8tryStartESt8functionIFvvEE(QThreadPool*, std::function<void()>);
bool __wrap__ZN11QThreadPool8tryStartESt8functionIFvvEE(QThreadPool* pool, std::function<void()> task) {
    return __real__ZN11QThreadPool8tryStartESt8functionIFvvEE(pool, handedTask(std::move(task)));
}

}  // extern "C"

// Replaced for the whole process, Qt's libraries included (exported from the executable, see
// testing/CMakeLists.txt); each forwards to Qt's definition.
extern "C" {

void _ZN11QThreadPool5startESt8functionIFvvEEi(QThreadPool* pool, std::function<void()> task, int priority) {
    using Start = void (*)(QThreadPool*, std::function<void()>, int);
    static const Start qtStart = qtFunction<Start>("_ZN11QThreadPool5startESt8functionIFvvEEi");
    qtStart(pool, handedTask(std::move(task)), priority);
}

// A semaphore orders what one thread did before a release before what another does after its acquire.
void _ZN10QSemaphore7releaseEi(QSemaphore* semaphore, int n) {
    using Release = void (*)(QSemaphore*, int);
    static const Release qtRelease = qtFunction<Release>("_ZN10QSemaphore7releaseEi");
    handOver(semaphore);
    qtRelease(semaphore, n);
}

void _ZN10QSemaphore7acquireEi(QSemaphore* semaphore, int n) {
    using Acquire = void (*)(QSemaphore*, int);
    static const Acquire qtAcquire = qtFunction<Acquire>("_ZN10QSemaphore7acquireEi");
    qtAcquire(semaphore, n);
    takeOver(semaphore);
}

}  // extern "C"
