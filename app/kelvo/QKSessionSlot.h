// The hub's current-session slot. The session itself is for the main thread; its directory (contacts store,
// bridges map, closing flag) is published for worker threads (the contacts store's bridge lookups, the call
// history conversion), which hold it while they read it: a worker never reads the slot while it is being
// replaced, nor a session that the main thread deletes meanwhile.
//
// set() and session() on the main thread; directory() on any thread.
#pragma once

#include <memory>
#include <mutex>

class QKDirectory;
class QKSession;

class QKSessionSlot {
public:
    QKSession* session() const { return m_session; }
    // False when `session` already is the current one.
    bool set(QKSession* session);
    // Null while no session is current.
    std::shared_ptr<QKDirectory> directory() const;

private:
    QKSession* m_session = nullptr;
    // A lock rather than std::atomic<std::shared_ptr>: this compiler's version of that releases its inner
    // lock without ordering a load before the next store (ThreadSanitizer reports it). Lookups are rare.
    mutable std::mutex m_mutex;
    std::shared_ptr<QKDirectory> m_directory;
};
