// For the engine tests on the real worker thread: waits until every step the engine posted has run and its
// timer heap is empty (up to about 2 s), so a test reads the state its last action led to.
#pragma once

#include <chrono>
#include <thread>

#include "engine/ObjectsStorage.h"
#include "stack/Worker.h"

namespace enginetest {

inline void settle() {
    for (int i = 0; i < 2000; ++i) {
        qp::stack::Worker::instance().postAndWait([] {});
        if (ObjectsStorage::instance().timerHeap.size() == 0) {
            qp::stack::Worker::instance().postAndWait([] {});
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace enginetest
