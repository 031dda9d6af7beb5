// Scoped hold of the stack's global lock, for direct reads and writes of the stack's tables.
// It nests with the stack's own locking in either order. Never wait for the worker while holding it.
#pragma once

class PjsuaLocker {
public:
    PjsuaLocker();
    ~PjsuaLocker();
    PjsuaLocker(const PjsuaLocker&) = delete;
    PjsuaLocker& operator=(const PjsuaLocker&) = delete;
};
