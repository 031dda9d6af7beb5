/*
 * Registers the calling thread with the stack unless it is registered already.
 */
#include "engine/StackThread.h"

#include "stack/Worker.h"

bool RegisterCurThreadInPjsip() {
    if (qp::stack::isCurrentThreadRegistered()) {
        return true;
    }
    return qp::stack::registerCurrentThread("vce_thread");
}
