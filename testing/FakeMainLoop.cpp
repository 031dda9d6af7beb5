#include "testing/FakeMainLoop.h"

FakeMainLoop::FakeMainLoop() : m_mainThread(std::this_thread::get_id()) {
    if (MainLoop::hasInstance())
        m_previous = &MainLoop::instance();
    MainLoop::setInstance(this);
}

FakeMainLoop::~FakeMainLoop() {
    MainLoop::setInstance(m_previous);
}

void FakeMainLoop::enqueue(std::chrono::milliseconds due, const QObject* owner, Task task) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        Entry e{std::move(task), QPointer<const QObject>(owner), owner != nullptr};
        m_queue.emplace(Key{due.count(), m_seq++}, std::move(e));
    }
    m_queued.notify_all();
}

void FakeMainLoop::post(Task task, const QObject* owner) {
    enqueue(now(), owner, std::move(task));
}

void FakeMainLoop::postDelayed(std::chrono::milliseconds delay, const QObject* owner, Task task) {
    if (delay.count() < 0)
        delay = std::chrono::milliseconds(0);
    enqueue(now() + delay, owner, std::move(task));
}

bool FakeMainLoop::isMainThread() const {
    return std::this_thread::get_id() == m_mainThread;
}

std::chrono::milliseconds FakeMainLoop::now() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return std::chrono::milliseconds(m_now);
}

bool FakeMainLoop::runOneDue(int64_t upTo) {
    Entry entry;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_queue.begin();
        if (it == m_queue.end() || it->first.first > upTo)
            return false;
        if (it->first.first > m_now)
            m_now = it->first.first;
        entry = std::move(it->second);
        m_queue.erase(it);
    }
    if (!entry.hasOwner || entry.owner)
        entry.task();
    return true;
}

int FakeMainLoop::runPending() {
    int ran = 0;
    while (runOneDue(now().count()))
        ++ran;
    return ran;
}

int FakeMainLoop::advance(std::chrono::milliseconds by) {
    int64_t target = now().count() + by.count();
    int ran = 0;
    while (runOneDue(target))
        ++ran;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_now = target;
    return ran;
}

bool FakeMainLoop::waitForWork(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_queued.wait_for(lock, timeout, [this] { return !m_queue.empty(); });
}

size_t FakeMainLoop::pendingCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_queue.size();
}

std::chrono::milliseconds FakeMainLoop::nextDue() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return std::chrono::milliseconds(m_queue.empty() ? -1 : m_queue.begin()->first.first);
}
