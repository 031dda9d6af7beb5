// Runs the Qt event loop of a test until a condition holds. The bound is reached only when something is
// stuck (testing/TestTiming.h), so the condition, not the time, ends the wait.
#pragma once

#include <QCoreApplication>
#include <QThread>
#include <chrono>

#include "testing/TestTiming.h"

namespace qp::test {

template <class Pred>
bool processUntil(Pred done, std::chrono::milliseconds bound = kStepBound) {
    Deadline deadline(bound);
    while (!done() && !deadline.expired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(1);
    }
    return done();
}

}  // namespace qp::test
