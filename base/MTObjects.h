// Intrusive reference counting and locks shared by the tunnel library and the call engine.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <utility>

namespace MTObjects {

// Every engine interface derives from this (usually as a virtual base) so that an object implementing
// several interfaces still has one count.
class MTReferencedTypeBase {
public:
    MTReferencedTypeBase() = default;
    MTReferencedTypeBase(const MTReferencedTypeBase&) = delete;
    MTReferencedTypeBase& operator=(const MTReferencedTypeBase&) = delete;
    virtual ~MTReferencedTypeBase() = default;

    virtual bool MTRefIsValid() = 0;

    void AddRef() {
        std::lock_guard<std::mutex> lock(m_refMutex);
        ++m_refCount;
    }

    void Release() {
        int64_t left;
        {
            std::lock_guard<std::mutex> lock(m_refMutex);
            left = --m_refCount;
        }
        if (left == 0) {
            delete this;
        }
    }

    // For tests and diagnostics only: the value may be stale by the time it is read.
    int64_t RefCount() const {
        std::lock_guard<std::mutex> lock(m_refMutex);
        return m_refCount;
    }

private:
    int64_t m_refCount = 0;
    mutable std::mutex m_refMutex;
};

template <class T>
class THolder {
public:
    THolder() = default;
    THolder(std::nullptr_t) {}
    THolder(T* p) : m_p(p) {
        if (m_p)
            ref(m_p);
    }
    THolder(const THolder& other) : m_p(other.m_p) {
        if (m_p)
            ref(m_p);
    }
    THolder(THolder&& other) noexcept : m_p(std::exchange(other.m_p, nullptr)) {}
    template <class U>
    THolder(const THolder<U>& other) : m_p(other.get()) {
        if (m_p)
            ref(m_p);
    }
    ~THolder() {
        if (m_p)
            unref(m_p);
    }

    THolder& operator=(const THolder& other) { return assign(other.m_p); }
    THolder& operator=(T* p) { return assign(p); }
    THolder& operator=(THolder&& other) noexcept {
        if (this != &other) {
            T* old = std::exchange(m_p, std::exchange(other.m_p, nullptr));
            if (old)
                unref(old);
        }
        return *this;
    }
    template <class U>
    THolder& operator=(const THolder<U>& other) {
        return assign(other.get());
    }

    template <class U>
    THolder<U> StaticCast() const {
        return THolder<U>(static_cast<U*>(m_p));
    }

    T* get() const { return m_p; }
    T* operator->() const { return m_p; }
    T& operator*() const { return *m_p; }
    bool isNull() const { return m_p == nullptr; }
    explicit operator bool() const { return m_p != nullptr; }

    // Non-empty and the object still answers that it may be used.
    bool isUsable() const { return m_p && base(m_p)->MTRefIsValid(); }

    friend bool operator==(const THolder& a, const THolder& b) { return a.m_p == b.m_p; }
    friend bool operator==(const THolder& a, std::nullptr_t) { return a.m_p == nullptr; }

private:
    static MTReferencedTypeBase* base(T* p) { return static_cast<MTReferencedTypeBase*>(p); }
    static void ref(T* p) { base(p)->AddRef(); }
    static void unref(T* p) { base(p)->Release(); }

    // Reference the new object before releasing the old one, so self-assignment is harmless.
    THolder& assign(T* p) {
        if (p)
            ref(p);
        T* old = m_p;
        m_p = p;
        if (old)
            unref(old);
        return *this;
    }

    T* m_p = nullptr;
};

class CriticalSection {
public:
    void Lock() { m_mutex.lock(); }
    void Unlock() { m_mutex.unlock(); }
    bool TryLock() { return m_mutex.try_lock(); }

    // Standard Lockable names so std::lock_guard / std::unique_lock work too.
    void lock() { Lock(); }
    void unlock() { Unlock(); }
    bool try_lock() { return TryLock(); }

private:
    std::recursive_mutex m_mutex;
};

template <class L = CriticalSection>
class SynchLocker {
public:
    explicit SynchLocker(L& lock) : m_lock(&lock) { m_lock->Lock(); }
    explicit SynchLocker(L* lock) : m_lock(lock) { m_lock->Lock(); }
    ~SynchLocker() { m_lock->Unlock(); }
    SynchLocker(const SynchLocker&) = delete;
    SynchLocker& operator=(const SynchLocker&) = delete;

private:
    L* m_lock;
};

// Releases a lock the current thread holds for the length of a scope (to call out without it).
template <class L = CriticalSection>
class SynchUnlocker {
public:
    explicit SynchUnlocker(L& lock) : m_lock(&lock) { m_lock->Unlock(); }
    explicit SynchUnlocker(L* lock) : m_lock(lock) { m_lock->Unlock(); }
    ~SynchUnlocker() { m_lock->Lock(); }
    SynchUnlocker(const SynchUnlocker&) = delete;
    SynchUnlocker& operator=(const SynchUnlocker&) = delete;

private:
    L* m_lock;
};

template <class K, class V, class M = std::map<K, V>>
class SafeMap {
public:
    V get(const K& key) const {
        SynchLocker<CriticalSection> lock(m_lock);
        auto it = m_map.find(key);
        return it == m_map.end() ? V() : it->second;
    }

    void put(const K& key, const V& value) {
        // The replaced value is released after the lock is dropped: its destructor may call back into the
        // map.
        V old;
        {
            SynchLocker<CriticalSection> lock(m_lock);
            V& slot = m_map[key];
            old = std::exchange(slot, value);
        }
        (void)old;
    }

    // Removes one entry; answers whether it was there.
    bool erase(const K& key) {
        V old;
        SynchLocker<CriticalSection> lock(m_lock);
        auto it = m_map.find(key);
        if (it == m_map.end())
            return false;
        old = std::move(it->second);
        m_map.erase(it);
        return true;
    }

    void Clear() {
        M old;
        {
            SynchLocker<CriticalSection> lock(m_lock);
            old.swap(m_map);
        }
    }

    size_t size() const {
        SynchLocker<CriticalSection> lock(m_lock);
        return m_map.size();
    }

    // For walks over the whole map: hold Lock() with a SynchLocker for the length of the walk.
    CriticalSection& Lock() const { return m_lock; }
    M& Map() { return m_map; }
    const M& Map() const { return m_map; }

private:
    M m_map;
    mutable CriticalSection m_lock;
};

}  // namespace MTObjects
