// A hub slot: a non-owning reference to a window, view or service that clears itself when the object is
// destroyed, so that "nil slot means not open" holds without the object having to unregister. Main thread.
#pragma once

#include <QObject>
#include <QPointer>

template <class I>
class HubSlot {
public:
    // `object` must be the QObject that implements `iface` (usually the same object).
    void set(I* iface, QObject* object) {
        m_iface = iface;
        m_object = object;
    }
    template <class T>
    void set(T* both) {
        set(static_cast<I*>(both), static_cast<QObject*>(both));
    }
    void clear() { set(nullptr, nullptr); }

    I* get() const { return m_object ? m_iface : nullptr; }
    QObject* object() const { return m_object.data(); }
    I* operator->() const { return get(); }
    explicit operator bool() const { return get() != nullptr; }

private:
    I* m_iface = nullptr;
    QPointer<QObject> m_object;
};
