/*
 * Keeps one X connection for the object's lifetime, and only when the server offers the screen
 * saver extension. Each idle reading is a fresh query over it, written into one reply struct
 * allocated at the start and reused.
 */
#include "app/platform/X11IdleTime.h"

#include "app/core/CoreLog.h"

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

X11IdleTime::X11IdleTime() {
    Display* display = XOpenDisplay(nullptr);
    int event = 0, error = 0;
    if (!display || !XScreenSaverQueryExtension(display, &event, &error)) {
        corelog::write(
            QStringLiteral("SYS: session idle time unavailable (no X display with the screen saver "
                           "extension)"));
        // The display may have opened with just the extension lacking; m_display is still null
        // here, so the destructor would not close it.
        if (display)
            XCloseDisplay(display);
        return;
    }
    m_display = display;
    m_info = XScreenSaverAllocInfo();
}

X11IdleTime::~X11IdleTime() {
    if (m_info)
        XFree(m_info);
    if (m_display)
        XCloseDisplay(static_cast<Display*>(m_display));
}

std::optional<qint64> X11IdleTime::idleMilliseconds() {
    if (!m_display || !m_info)
        return std::nullopt;
    auto* display = static_cast<Display*>(m_display);
    auto* info = static_cast<XScreenSaverInfo*>(m_info);
    if (!XScreenSaverQueryInfo(display, DefaultRootWindow(display), info))
        return std::nullopt;
    return qint64(info->idle);
}
