// For the engine tests on the real worker thread: waits until every step the engine posted has run, so a
// test reads the state its last action led to. A step runs on the worker, either posted to it or from the
// timer heap (whose closures post more), so "settled" is judged on the worker between two of its tasks: no
// closure queued and the heap empty. A closure that is running when the heap is read from another thread
// may still add an entry. Fails the test when the engine does not settle within the step bound.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "engine/ObjectsStorage.h"
#include "stack/Worker.h"
#include "testing/TestTiming.h"

namespace enginetest {

inline void settle() {
    qp::stack::Worker& worker = qp::stack::Worker::instance();
    const auto deadline = std::chrono::steady_clock::now() + qp::test::kStepBound;
    size_t entries = 0;
    size_t queued = 0;
    for (;;) {
        bool idle = false;
        if (!worker.postAndWait([&] {
                entries = ObjectsStorage::instance().timerHeap.size();
                queued = worker.pendingCount();
                idle = entries == 0 && queued == 0;
            })) {
            return;  // not running: nothing can be pending
        }
        if (idle) {
            return;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "the engine did not settle: " << entries << " timer entries, " << queued
                          << " closures still queued";
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace enginetest
