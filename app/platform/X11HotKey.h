// The global hot key under X11: Control with one digit of the main keyboard, grabbed on the root window of a
// connection of our own whose events a socket notifier reads. The front application's selection is the
// PRIMARY selection, so nothing is ever typed into another program. Without an X display (Wayland, CI)
// install() fails with an error code that the hub logs. Main thread.
#pragma once

#include "app/core/Desktop.h"

#include <QObject>
#include <memory>

class QSocketNotifier;

class X11HotKey : public QObject, public IGlobalHotKey {
public:
    X11HotKey();
    ~X11HotKey() override;

    // 0 on success; -1 no X display, else the X error of the grab (10 when another program holds the key).
    int install(int digit) override;
    void uninstall() override;
    QString frontSelection() override;

private:
    void readEvents();

    void* m_display = nullptr;  // Display*
    unsigned int m_keycode = 0;
    std::unique_ptr<QSocketNotifier> m_notifier;
};
