// Qt's hand-overs between threads, made visible to ThreadSanitizer in the instrumented test build (QP_TSAN).
//
// The distribution's Qt is not instrumented: a queued call or a thread-pool task passes through Qt's own
// futex-based locks, which ThreadSanitizer cannot see, so our code before the hand-over and our code after it
// would look unordered. Here each hand-over is keyed by what it hands over, and only its receiving end takes
// it over: a posted event (its address, until Qt deletes it), the slot object of an invoked call, one
// emission of a signal or one call by name from Qt's libraries (taken over by the queued calls it makes), a
// pool task, a semaphore, our drops of a reference to Qt's shared array data or to a QObject's weak-pointer
// count (taken over by its free), and the making of every block (taken over by its free, on any thread).
// So a signal nobody listens to, or an event posted to a third thread, orders nothing, and a race next to a
// hand-over stays visible. ThreadSanitizer forgets a key's history when its memory is freed, so a reused
// address does not carry an old hand-over along.
//
// Senders are caught by the linker (--wrap, see testing/CMakeLists.txt) where our code calls into Qt, and by
// Qt's signal-spy hook for signals (Qt's own included); receivers by Qt's event-notify callback, by the
// wrapped slot objects and by wrapping pool tasks; a queued call's event by the runtime's allocation hook
// during its emission. QThreadPool::start, QSemaphore and QMetaObject::invokeMethod by name are replaced for
// the whole process (the executable's definitions come first for every library), because Qt's own libraries
// use them too: QtGui splits large raster fills into pool tasks and waits for them on a semaphore, handing
// over memory it made on one side and frees on the other; QtNetwork starts and feeds its HTTP thread's work
// by name.
//
// This file is not instrumented, so its own atomics order nothing for ThreadSanitizer; the types of
// its tables are local to it, so that no instrumented copy of their code is linked in its place.
#include <dlfcn.h>
#include <sanitizer/tsan_interface.h>
#include <QCoreApplication>
#include <QSemaphore>
#include <QThreadPool>
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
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
// The runtime's allocator: hooks on every allocation and free (called inside the allocator: they must not
// allocate), and a block's size (allocator_interface.h, not shipped with GCC 12).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                         void (*)(const volatile void*));
extern "C" size_t __sanitizer_get_allocated_size(const volatile void*);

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

// A key for each emission of a signal: the emission hands over to it, and the queued calls it makes take it
// over on delivery (Qt's own connections too: the HTTP thread's answers reach the main thread this way), so a
// call orders what its emitter did before that emission only, not what it did before a later one. Qt makes a
// queued call's event inside the emission, where nothing of ours runs: the emitting thread's allocations of
// an event's size during the emission are noted with the emission's key (ThreadSanitizer's allocation hook,
// which must not allocate: a fixed table), and the delivery looks its event up there. A noted block that is
// freed undelivered (not an event, or an event dropped) leaves the table.
class EmissionKeys {
public:
    struct Emission {
        char key = 0;
        std::atomic<int> holds{1};  // the emission itself, and each event noted with it
    };

    // The size of Qt's queued-call event, learnt from one at the start (checkMetaCallLayout).
    void setEventSize(size_t size) { m_eventSize.store(size, std::memory_order_relaxed); }

    void begin() {
        if (t_depth >= kDepth) {
            ++t_depth;  // deeper than any real program: its events are not noted (checked at delivery)
            return;
        }
        auto* e = new Emission;
        handOver(&e->key);
        t_stack[t_depth++] = e;
    }
    void end() {
        if (t_depth == 0) {
            return;  // the hooks were installed inside an emission
        }
        if (--t_depth < kDepth) {
            // Again at the end: Qt copies a queued call's arguments inside the emission, after its start.
            handOver(&t_stack[t_depth]->key);
            release(t_stack[t_depth]);
        }
    }
    // The allocation hook, on any thread: no allocation, no lock.
    void allocated(const volatile void* block, size_t size) {
        if (t_depth == 0 || t_depth > kDepth || size != m_eventSize.load(std::memory_order_relaxed)) {
            return;
        }
        Emission* e = t_stack[t_depth - 1];
        const uintptr_t p = reinterpret_cast<uintptr_t>(block);
        for (size_t i = 0, at = hash(p); i < kProbes; ++i, at = (at + 1) % kSlots) {
            for (uintptr_t free : {kEmpty, kGone}) {
                if (m_slots[at].block.compare_exchange_strong(free, kClaimed, std::memory_order_acq_rel)) {
                    e->holds.fetch_add(1, std::memory_order_relaxed);
                    m_slots[at].emission.store(e, std::memory_order_relaxed);
                    m_slots[at].block.store(p, std::memory_order_release);
                    m_used.fetch_add(1, std::memory_order_relaxed);
                    return;
                }
            }
        }
        m_overflowed.store(true, std::memory_order_relaxed);
    }
    // The free hook, on any thread: a block noted and never delivered leaves the table (its emission's
    // key is then kept: no freeing inside the allocator).
    void freed(const volatile void* block) {
        if (m_used.load(std::memory_order_relaxed) > 0) {
            if (Emission* e = take(reinterpret_cast<uintptr_t>(block))) {
                e->holds.fetch_sub(1, std::memory_order_acq_rel);  // if the last, kept: a few bytes
            }
        }
    }
    // A queued call's event is delivered: takes over its emission's key. False when it was not noted.
    bool delivered(const QEvent* event) {
        Emission* e = take(reinterpret_cast<uintptr_t>(event));
        if (!e) {
            return false;
        }
        takeOver(&e->key);
        release(e);
        return true;
    }
    bool overflowed() const { return m_overflowed.load(std::memory_order_relaxed); }

private:
    static constexpr size_t kSlots = size_t{1} << 16;
    static constexpr size_t kProbes = 64;
    // A slot's block: none yet, being filled, or taken out (a later lookup goes past it).
    static constexpr uintptr_t kEmpty = 0, kClaimed = 1, kGone = 2;
    static constexpr int kDepth = 64;
    struct Slot {
        std::atomic<uintptr_t> block{0};
        std::atomic<Emission*> emission{nullptr};
    };
    static size_t hash(uintptr_t p) { return (p >> 4) * 0x9E3779B97F4A7C15ull >> 48; }

    Emission* take(uintptr_t p) {
        for (size_t i = 0, at = hash(p); i < kProbes; ++i, at = (at + 1) % kSlots) {
            uintptr_t seen = m_slots[at].block.load(std::memory_order_acquire);
            if (seen == kEmpty) {
                return nullptr;
            }
            if (seen != p) {
                continue;
            }
            Emission* e = m_slots[at].emission.exchange(nullptr, std::memory_order_acq_rel);
            if (!e) {
                return nullptr;  // taken by another thread meanwhile
            }
            m_slots[at].block.store(kGone, std::memory_order_release);
            m_used.fetch_sub(1, std::memory_order_relaxed);
            return e;  // with the block's hold, for the caller to let go of
        }
        return nullptr;
    }
    static void release(Emission* e) {
        if (e->holds.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            delete e;
        }
    }

    std::atomic<size_t> m_eventSize{0};
    std::atomic<size_t> m_used{0};
    std::atomic<bool> m_overflowed{false};
    Slot m_slots[kSlots];
    static thread_local Emission* t_stack[kDepth];
    static thread_local int t_depth;
};
thread_local EmissionKeys::Emission* EmissionKeys::t_stack[EmissionKeys::kDepth];
thread_local int EmissionKeys::t_depth = 0;
EmissionKeys g_emissions;

// A block is freed after it was made: whoever frees it got its address from the thread that made it, after
// the making. Qt hands its own blocks between threads under locks the runtime cannot see, so without this the
// allocation, which the runtime counts as a write of the whole block, races with the free on the other thread
// (a pool's task and queue page, a queued call's event), and when the allocating thread's history has run out
// nothing tells that write from a read of ours. The key is a byte inside the block, not its start, where an
// object often keeps an atomic or a mutex of its own: taking that over at the free would order the free after
// the object's last use on another thread, which is the race to see. Only what the making thread did up to
// the making is ordered: a use after it on that thread still races with the free.
const void* madeKey(const volatile void* block) {
    return const_cast<const char*>(static_cast<const volatile char*>(block)) + 7;
}

void onAllocated(const volatile void* block, size_t size) {
    if (size > 0) {
        handOver(madeKey(block));
    }
    g_emissions.allocated(block, size);
}
// Qt's shared arrays (the data of a QByteArray, QString or QList) are freed by whichever thread drops the
// last reference. The count is the block's first word, dropped by Qt's inline deref(): an atomic
// ThreadSanitizer sees where our code inlines it, never inside Qt. The free takes over the drops it can see,
// so what our code did with the data before dropping its reference is ordered before Qt freeing it on another
// thread, while a use after our drop is not. Only a block laid out as such an array's header is taken over:
// count zero, options CapacityReserved at most, a capacity that fits the block (a free mutex has none).
void freedSharedArray(const volatile void* block) {
    struct Header {
        int ref;
        unsigned options;
        std::ptrdiff_t capacity;
    };
    const size_t size = __sanitizer_get_allocated_size(block);
    if (size < sizeof(Header)) {
        return;
    }
    // Plain loads in this uninstrumented file: no access of its own for ThreadSanitizer.
    const auto* head = static_cast<const volatile Header*>(block);
    const std::ptrdiff_t capacity = head->capacity;
    if (head->ref == 0 && head->options <= 1 && capacity > 0 && size_t(capacity) <= size - sizeof(Header)) {
        takeOver(const_cast<const void*>(block));
    }
}

// A QObject's weak-reference count (what QPointer and QWeakPointer share): the object's destructor frees it
// once Qt's own drop of the count reaches zero. Our QPointers drop it inline, which ThreadSanitizer sees, on
// whichever thread lets go of them, so the free takes those drops over like a shared array's. Only Qt's
// count block is taken: its size, and both counts zero (the object gone, no weak pointer left).
void freedWeakReferences(const volatile void* block) {
    struct Counts {
        int weak;
        int strong;
        void* destroyer;
    };
    if (__sanitizer_get_allocated_size(block) != sizeof(Counts)) {
        return;
    }
    const auto* counts = static_cast<const volatile Counts*>(block);
    if (counts->weak == 0 && counts->strong == 0) {
        takeOver(const_cast<const void*>(block));
    }
}

void onFreed(const volatile void* block) {
    takeOver(madeKey(block));
    g_emissions.freed(block);
    freedSharedArray(block);
    freedWeakReferences(block);
}

bool onEvent(void** data) {
    auto* event = static_cast<QEvent*>(data[1]);
    takeOver(event);
    if (event->type() == QEvent::MetaCall) {
        const auto* call = static_cast<const MetaCallEventHead*>(event);
        static std::atomic<bool> told{false};
        // A call by name (no sender) is noted when Qt's libraries made it (QMetaObject::invokeMethod below).
        const bool noted = g_emissions.delivered(event);
        if (call->sender && !noted && !g_emissions.overflowed() && !told.exchange(true)) {
            // Every emission's events are noted (the start's aside): this one's thread goes unordered.
            std::fprintf(stderr, "QtHandoffs: a queued call's event was not noted at its emission\n");
        }
    }
    return false;  // deliver as usual
}

void onSignal(QObject*, int, void**) {
    g_emissions.begin();
}
void onSignalEnd(QObject*, int) {
    g_emissions.end();
}

QSignalSpyCallbackSet g_spy{onSignal, nullptr, onSignalEnd, nullptr};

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
    size_t eventSize = 0;
    bool noted = false;
};
LayoutCheck g_layoutCheck;

bool onLayoutCheckEvent(void** data) {
    auto* event = static_cast<QEvent*>(data[1]);
    if (event->type() == QEvent::MetaCall && data[0] == g_layoutCheck.receiver) {
        const auto* call = static_cast<const MetaCallEventHead*>(event);
        g_layoutCheck.seen =
            call->sender == g_layoutCheck.sender && call->signalId == 2;  // objectNameChanged
        // The first event teaches the emissions its size, the second must have been noted with its own.
        if (g_layoutCheck.eventSize == 0) {
            g_layoutCheck.eventSize = __sanitizer_get_allocated_size(event);
            g_emissions.setEventSize(g_layoutCheck.eventSize);
        } else {
            g_layoutCheck.noted = g_emissions.delivered(event);
        }
    }
    return false;
}

void checkMetaCallLayout() {
    QObject sender, receiver;
    g_layoutCheck = {&sender, &receiver, false, 0, false};
    QInternal::registerCallback(QInternal::EventNotifyCallback, onLayoutCheckEvent);
    QObject::connect(
        &sender, &QObject::objectNameChanged, &receiver, [] {}, Qt::QueuedConnection);
    sender.setObjectName(QStringLiteral("layout check"));
    QCoreApplication::sendPostedEvents(&receiver, QEvent::MetaCall);
    const bool seen = g_layoutCheck.seen;
    sender.setObjectName(QStringLiteral("layout check, again"));
    QCoreApplication::sendPostedEvents(&receiver, QEvent::MetaCall);
    QInternal::unregisterCallback(QInternal::EventNotifyCallback, onLayoutCheckEvent);
    if (!seen || !g_layoutCheck.seen) {
        std::fprintf(stderr, "QtHandoffs: Qt's queued-call event is not laid out as this file expects\n");
        std::abort();
    }
    if (!g_layoutCheck.noted) {
        std::fprintf(stderr, "QtHandoffs: a queued call's event was not noted at its emission\n");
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
    if (__sanitizer_install_malloc_and_free_hooks(onAllocated, onFreed) == 0) {
        std::fprintf(stderr, "QtHandoffs: ThreadSanitizer took no allocation hook\n");
        std::abort();
    }
    qt_register_signal_spy_callbacks(&g_spy);
    checkMetaCallLayout();
    QInternal::registerCallback(QInternal::EventNotifyCallback, onEvent);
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

// An event posted by Qt's libraries (ours are caught by the linker above as well): keyed by its address.
void _ZN16QCoreApplication9postEventEP7QObjectP6QEventi(QObject* receiver, QEvent* event, int priority) {
    using Post = void (*)(QObject*, QEvent*, int);
    static const Post qtPost = qtFunction<Post>("_ZN16QCoreApplication9postEventEP7QObjectP6QEventi");
    handOver(event);
    qtPost(receiver, event, priority);
}

// A call by name, as Qt's libraries make them between their own threads (QtNetwork's HTTP thread and the
// reply's thread): keyed like an emission, so the queued call's event made inside it takes over what the
// caller did before.
bool _ZN11QMetaObject12invokeMethodEP7QObjectPKcN2Qt14ConnectionTypeE22QGenericReturnArgument16QGenericArgumentS7_S7_S7_S7_S7_S7_S7_S7_S7_(
    QObject* object, const char* member, Qt::ConnectionType type, QGenericReturnArgument ret,
    QGenericArgument a0, QGenericArgument a1, QGenericArgument a2, QGenericArgument a3, QGenericArgument a4,
    QGenericArgument a5, QGenericArgument a6, QGenericArgument a7, QGenericArgument a8, QGenericArgument a9) {
    using Invoke =
        bool (*)(QObject*, const char*, Qt::ConnectionType, QGenericReturnArgument, QGenericArgument,
                 QGenericArgument, QGenericArgument, QGenericArgument, QGenericArgument, QGenericArgument,
                 QGenericArgument, QGenericArgument, QGenericArgument, QGenericArgument);
    static const Invoke qtInvoke = qtFunction<Invoke>(
        "_ZN11QMetaObject12invokeMethodEP7QObjectPKcN2Qt14ConnectionTypeE22QGenericReturnArgument16QGenericAr"
        "gum"
        "entS7_S7_S7_S7_S7_S7_S7_S7_S7_");
    g_emissions.begin();
    const bool invoked = qtInvoke(object, member, type, ret, a0, a1, a2, a3, a4, a5, a6, a7, a8, a9);
    g_emissions.end();
    return invoked;
}

}  // extern "C"
