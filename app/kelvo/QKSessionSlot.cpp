#include "app/kelvo/QKSessionSlot.h"

#include "app/kelvo/QKDirectory.h"
#include "app/kelvo/QKSession.h"

bool QKSessionSlot::set(QKSession* session) {
    if (session == m_session) {
        return false;
    }
    m_session = session;
    std::shared_ptr<QKDirectory> directory = session ? session->sharedDirectory() : nullptr;
    {
        std::lock_guard lock(m_mutex);
        m_directory.swap(directory);
    }
    // The old directory, if this was its last holder, is freed outside the lock.
    return true;
}

std::shared_ptr<QKDirectory> QKSessionSlot::directory() const {
    std::lock_guard lock(m_mutex);
    return m_directory;
}
