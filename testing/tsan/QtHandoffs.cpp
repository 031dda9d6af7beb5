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
// Qt's signal-spy hook for signals; receivers by Qt's event-notify callback and by wrapping pool tasks.
#include <sanitizer/tsan_interface.h>
#include <QCoreApplication>
#include <QThreadPool>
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
    handOver();
    return __real__ZN11QMetaObject16invokeMethodImplEP7QObjectPN9QtPrivate15QSlotObjectBaseEN2Qt14ConnectionTypeEPv(
        object, slot, type, ret);
}

void __real__ZN16QCoreApplication9postEventEP7QObjectP6QEventi(QObject*, QEvent*, int);
void __wrap__ZN16QCoreApplication9postEventEP7QObjectP6QEventi(QObject* receiver, QEvent* event,
                                                               int priority) {
    handOver();
    __real__ZN16QCoreApplication9postEventEP7QObjectP6QEventi(receiver, event, priority);
}

void __real__ZN11QThreadPool5startESt8functionIFvvEEi(QThreadPool*, std::function<void()>, int);
void __wrap__ZN11QThreadPool5startESt8functionIFvvEEi(QThreadPool* pool, std::function<void()> task,
                                                      int priority) {
    auto wrapped = takingOver(std::move(task));
    handOver();
    __real__ZN11QThreadPool5startESt8functionIFvvEEi(pool, std::move(wrapped), priority);
}

bool __real__ZN11QThreadPool8tryStartESt8functionIFvvEE(QThreadPool*, std::function<void()>);
bool __wrap__ZN11QThreadPool8tryStartESt8functionIFvvEE(QThreadPool* pool, std::function<void()> task) {
    auto wrapped = takingOver(std::move(task));
    handOver();
    return __real__ZN11QThreadPool8tryStartESt8functionIFvvEE(pool, std::move(wrapped));
}

}  // extern "C"
