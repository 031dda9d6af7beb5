/*
 * Locks the stack's global lock on construction and unlocks it on destruction, including during
 * exception unwinding.
 */
#include "engine/PjsuaLocker.h"

#include "stack/Worker.h"

PjsuaLocker::PjsuaLocker() {
    qp::stack::StackLock::lock();
}

PjsuaLocker::~PjsuaLocker() {
    qp::stack::StackLock::unlock();
}
