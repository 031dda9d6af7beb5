/*
 * Grabs Ctrl and a digit key on the X root window over a display connection of its own, and calls
 * onPressed when the key goes down. A socket notifier ties that connection to Qt's event loop.
 */
#include "app/platform/X11HotKey.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QSocketNotifier>

#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace {

int g_lastError = 0;

// Replaces Xlib's default handler, which would end the process on a refused grab.
int recordError(Display*, XErrorEvent* event) {
    g_lastError = event->error_code;
    return 0;
}

// The grab must also hold with Num Lock and Caps Lock on.
const unsigned int kLockCombos[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

}  // namespace

X11HotKey::X11HotKey() = default;

X11HotKey::~X11HotKey() {
    uninstall();
    m_notifier.reset();
    if (m_display)
        XCloseDisplay(static_cast<Display*>(m_display));
}

// Returns 0 when the key is grabbed, -1 without a display, else an X error code, such as BadAccess
// when another program holds the key. Any earlier grab is released first.
int X11HotKey::install(int digit) {
    uninstall();
    if (!m_display)
        m_display = XOpenDisplay(nullptr);
    if (!m_display)
        return -1;
    auto* display = static_cast<Display*>(m_display);
    const Window root = DefaultRootWindow(display);
    m_keycode = XKeysymToKeycode(display, XK_1 + (digit - 1));
    if (m_keycode == 0)
        return BadValue;
    // X errors arrive late. This sync leaves older ones to the previous handler; the one after the
    // grabs brings in theirs before the handler is put back.
    XSync(display, False);
    g_lastError = 0;
    XErrorHandler previous = XSetErrorHandler(recordError);
    for (unsigned int locks : kLockCombos)
        XGrabKey(display, int(m_keycode), ControlMask | locks, root, True, GrabModeAsync, GrabModeAsync);
    XSync(display, False);
    XSetErrorHandler(previous);
    if (g_lastError != 0) {
        const int error = g_lastError;
        // Some of the four grabs may have succeeded, so all are released.
        uninstall();
        return error;
    }
    XSelectInput(display, root, KeyPressMask);
    if (!m_notifier) {
        m_notifier = std::make_unique<QSocketNotifier>(ConnectionNumber(display), QSocketNotifier::Read);
        connect(m_notifier.get(), &QSocketNotifier::activated, this, &X11HotKey::readEvents);
    }
    return 0;
}

void X11HotKey::uninstall() {
    if (!m_display || m_keycode == 0)
        return;
    auto* display = static_cast<Display*>(m_display);
    for (unsigned int locks : kLockCombos)
        XUngrabKey(display, int(m_keycode), ControlMask | locks, DefaultRootWindow(display));
    XSync(display, False);
    // Zero marks that nothing is grabbed, so a second uninstall() does nothing.
    m_keycode = 0;
}

void X11HotKey::readEvents() {
    auto* display = static_cast<Display*>(m_display);
    // Xlib may read several events from the socket at once, and the notifier does not fire again
    // for those already queued.
    while (XPending(display)) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == KeyPress && event.xkey.keycode == m_keycode && onPressed)
            onPressed();
    }
}

QString X11HotKey::frontSelection() {
    const QClipboard* clipboard = QGuiApplication::clipboard();
    return clipboard && clipboard->supportsSelection() ? clipboard->text(QClipboard::Selection) : QString();
}
