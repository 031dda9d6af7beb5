// Test main for Qt code: one offscreen QApplication for the whole binary.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

#include "testing/RunChecks.h"

#ifdef QP_TSAN
namespace qp::testing {
void watchQtHandoffs();

// Every event Qt delivers, on any thread, passes through deliver(): ThreadSanitizer shows an instrumented
// function by the place it was called from, so an access Qt makes while delivering an event, with no code of
// ours in between, has this notify() as the frame right below its own (testing/tsan/qt_own_races.py reads the
// name). Code of ours the event reaches (a slot, a handler) shows as a frame of its own in between.
class QtDeliveryApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override { return deliver(receiver, event); }

private:
    __attribute__((noinline)) bool deliver(QObject* receiver, QEvent* event) {
        return QApplication::notify(receiver, event);
    }
};
}  // namespace qp::testing
using TestApplication = qp::testing::QtDeliveryApplication;
#else
using TestApplication = QApplication;
#endif

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    qp::test::installRunChecks(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    TestApplication app(argc, argv);
#ifdef QP_TSAN
    qp::testing::watchQtHandoffs();
#endif
    return qp::test::finishRun(RUN_ALL_TESTS());
}
