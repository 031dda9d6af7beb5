// Test main for Qt code: one offscreen QApplication for the whole binary.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

#include "testing/RunChecks.h"

#ifdef QP_TSAN
namespace qp::testing {
void watchQtHandoffs();

// Qt's own work shows by name in ThreadSanitizer's stacks (testing/tsan/qt_own_races.py reads it): the
// runtime shows an instrumented function by the place it was called from, so an access Qt makes with notify()
// or run() as the frame right below its own ran with no code of ours in between. Every event Qt delivers, on
// any thread, passes through deliver(); run() makes the application and destroys it, when Qt ends its own
// threads and pools. Code of ours that Qt reaches (a slot, a handler) shows as a frame of its own in between.
class QtDeliveryApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override { return deliver(receiver, event); }

    static int run(int& argc, char** argv) {
        QtDeliveryApplication app(argc, argv);
        watchQtHandoffs();
        return RUN_ALL_TESTS();
    }

private:
    __attribute__((noinline)) bool deliver(QObject* receiver, QEvent* event) {
        return QApplication::notify(receiver, event);
    }
};
}  // namespace qp::testing
#endif

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    qp::test::installRunChecks(argc, argv);
    testing::InitGoogleTest(&argc, argv);
#ifdef QP_TSAN
    return qp::test::finishRun(qp::testing::QtDeliveryApplication::run(argc, argv));
#else
    QApplication app(argc, argv);
    return qp::test::finishRun(RUN_ALL_TESTS());
#endif
}
