// Qt's hand-overs between threads, made visible to ThreadSanitizer in the instrumented test build (QP_TSAN).
//
// The distribution's Qt is not instrumented: a queued call or a thread-pool task passes through Qt's own
// futex-based locks, which ThreadSanitizer cannot see, so our code before the hand-over and our code after it
// would look unordered. Here every hand-over our code starts releases one token and every delivered event and
// pool task acquires it first. One token for all is coarser than Qt's real ordering (it can hide a race
// between two unrelated hand-overs) but never reports one that is not there; races in code on our own
// threads, and between a task and what its thread changes meanwhile, stay visible.
//
// Senders are caught by the linker (--wrap, see testing/CMakeLists.txt) where our code calls into Qt, and by
// Qt's signal-spy hook for signals; receivers by Qt's event-notify callback and by wrapping pool tasks. The
// slot objects of blocking queued calls and of connections are wrapped too, for the caller's wake-up and for
// a connection freed on another thread. QThreadPool::start and QSemaphore are replaced for the whole process
// (the executable's definitions come first for every library), because Qt's own libraries use them too: QtGui
// splits large raster fills into pool tasks and waits for them on a semaphore, handing over memory it made on
// one side and frees on the other.
#include <dlfcn.h>
#include <sanitizer/tsan_interface.h>
#include <QCoreApplication>
#include <QSemaphore>
#include <QThreadPool>
#include <cstdlib>
#include <cstring>
#include <functional>

// Declared in Qt's private qobject_p.h, exported by QtCore.
struct QSignalSpyCallbackSet {
    using BeginCallback = void (*)(QObject* caller, int signalOrMethodIndex, void** argv);
    using EndCallback = void (*)(QObject* caller, int signalOrMethodIndex);
    BeginCallback signal_begin_callback, slot_begin_callback;
    EndCallback signal_end_callback, slot_end_callback;
};
void qt_register_signal_spy_callbacks(QSignalSpyCallbackSet* callbackSet);

namespace {

char g_token;

void handOver() {
    __tsan_release(&g_token);
}
void takeOver() {
    __tsan_acquire(&g_token);
}

bool onEvent(void**) {
    takeOver();
    return false;  // deliver as usual
}

void onSignal(QObject*, int, void**) {
    handOver();
}

QSignalSpyCallbackSet g_spy{onSignal, nullptr, nullptr, nullptr};

// The wrapped task is built before the release, so that its making is ordered before the task runs.
std::function<void()> takingOver(std::function<void()> task) {
    return [task = std::move(task)] {
        takeOver();
        task();
    };
}

// A slot object of Qt's wrapped so its calls are ordered for ThreadSanitizer: handed over after each call and
// taken over before it goes. Qt frees a connection on whichever thread next cleans its sender's list (after a
// disconnect or the receiver's end), and wakes a blocking queued call's caller through its own semaphore;
// both are ordered with the calls only through Qt's own atomics.
//   Blocking: the slot of a blocking queued call, also taken over before it runs (what the caller did is
//   ordered before the slot), and never compared.
template <bool Blocking>
class HandedSlot : public QtPrivate::QSlotObjectBase {
public:
    explicit HandedSlot(QtPrivate::QSlotObjectBase* inner) : QSlotObjectBase(&impl), m_inner(inner) {}

private:
    ~HandedSlot() = default;
    static void impl(int which, QSlotObjectBase* self, QObject* receiver, void** args, bool* ret) {
        auto* handed = static_cast<HandedSlot*>(self);
        switch (which) {
            case Destroy:
                // Last of the holds: either side may let go of it, after the call.
                takeOver();
                handed->m_inner->destroyIfLastRef();
                delete handed;
                break;
            case Call:
                if (Blocking) {
                    takeOver();
                }
                handed->m_inner->call(receiver, args);
                handOver();
                break;
            case Compare:
                *ret = !Blocking && handed->m_inner->compare(args);
                break;
            default:
                break;
        }
    }
    QtPrivate::QSlotObjectBase* m_inner;
};
using OrderedSlot = HandedSlot<true>;
using ConnectedSlot = HandedSlot<false>;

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
    QInternal::registerCallback(QInternal::EventNotifyCallback, onEvent);
    qt_register_signal_spy_callbacks(&g_spy);
}

}  // namespace qp::testing

// The linker sends our calls of these Qt functions here (-Wl,--wrap=<symbol>); __real_<symbol> is Qt's.
extern "C" {

bool __real__ZN11QMetaObject16invokeMethodImplEP7QObjectPN9QtPrivate15QSlotObjectBaseEN2Qt14ConnectionTypeEPv(
    QObject*, QtPrivate::QSlotObjectBase*, Qt::ConnectionType, void*);
bool __wrap__ZN11QMetaObject16invokeMethodImplEP7QObjectPN9QtPrivate15QSlotObjectBaseEN2Qt14ConnectionTypeEPv(
    QObject* object, QtPrivate::QSlotObjectBase* slot, Qt::ConnectionType type, void* ret) {
    const bool blocking = type == Qt::BlockingQueuedConnection;
    if (blocking) {
        slot = new OrderedSlot(slot);
    }
    handOver();
    const bool invoked =
        __real__ZN11QMetaObject16invokeMethodImplEP7QObjectPN9QtPrivate15QSlotObjectBaseEN2Qt14ConnectionTypeEPv(
            object, slot, type, ret);
    if (blocking) {
        takeOver();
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
        slot = new ConnectedSlot(slot);
    }
    return __real__ZN7QObject11connectImplEPKS_PPvS1_S3_PN9QtPrivate15QSlotObjectBaseEN2Qt14ConnectionTypeEPKiPK11QMetaObject(
        sender, signal, receiver, slotPointer, slot, type, types, senderMeta);
}

void __real__ZN16QCoreApplication9postEventEP7QObjectP6QEventi(QObject*, QEvent*, int);
void __wrap__ZN16QCoreApplication9postEventEP7QObjectP6QEventi(QObject* receiver, QEvent* event,
                                                               int priority) {
    handOver();
    __real__ZN16QCoreApplication9postEventEP7QObjectP6QEventi(receiver, event, priority);
}

bool __real__ZN11QThreadPool8tryStartESt8functionIFvvEE(QThreadPool*, std::function<void()>);
bool __wrap__ZN11QThreadPool8tryStartESt8functionIFvvEE(QThreadPool* pool, std::function<void()> task) {
    auto wrapped = takingOver(std::move(task));
    handOver();
    return __real__ZN11QThreadPool8tryStartESt8functionIFvvEE(pool, std::move(wrapped));
}

}  // extern "C"

// Replaced for the whole process, Qt's libraries included (exported from the executable, see
// testing/CMakeLists.txt); each forwards to Qt's definition.
extern "C" {

void _ZN11QThreadPool5startESt8functionIFvvEEi(QThreadPool* pool, std::function<void()> task, int priority) {
    using Start = void (*)(QThreadPool*, std::function<void()>, int);
    static const Start qtStart = qtFunction<Start>("_ZN11QThreadPool5startESt8functionIFvvEEi");
    auto wrapped = takingOver(std::move(task));
    handOver();
    qtStart(pool, std::move(wrapped), priority);
}

// A semaphore orders what one thread did before a release before what another does after its acquire.
void _ZN10QSemaphore7releaseEi(QSemaphore* semaphore, int n) {
    using Release = void (*)(QSemaphore*, int);
    static const Release qtRelease = qtFunction<Release>("_ZN10QSemaphore7releaseEi");
    handOver();
    qtRelease(semaphore, n);
}

void _ZN10QSemaphore7acquireEi(QSemaphore* semaphore, int n) {
    using Acquire = void (*)(QSemaphore*, int);
    static const Acquire qtAcquire = qtFunction<Acquire>("_ZN10QSemaphore7acquireEi");
    qtAcquire(semaphore, n);
    takeOver();
}

}  // extern "C"
