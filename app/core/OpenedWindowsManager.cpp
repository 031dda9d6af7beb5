/*
 * Works on one list of names, m_windows, and one static table that says how each name may be
 * opened. Activation and show notices put names at the front of the list and close notices remove
 * them; the focus, cycling, saving and attention paths walk that list and ask the host for the
 * widget each time, so the manager keeps no widget pointer of its own. Opening goes through
 * asyncOpenWindow(), which applies the table's rule before it calls the host. Restoring takes two
 * delayed steps, reading the store and then opening the windows, so it needs a running main loop.
 */
#include "app/core/OpenedWindowsManager.h"

#include <QWidget>
#include <array>
#include <chrono>

#include "app/core/CoreLog.h"
#include "app/core/MainLoop.h"
#include "app/core/ModalWindow.h"
#include "app/core/PersistLayout.h"

namespace {

const QString kPhoneWindow = QStringLiteral("PhoneWindow");

// How a name may be opened by the manager.
enum class Opening {
    MainLayout,  // only with the startup layout off
    Always,      // at start and by cycling
    Cycling,     // by cycling only, when already open
    Never,
};

// Whether the window is closed at exit, and by which step.
enum class Exit { No, Standard, Terminate };

// One row of the table. `frame` lets updateAll() save the window's own frame as well as its place
// in the order.
struct Entry {
    const char* name;
    Opening opening;
    bool frame;
    Exit exit;
};

constexpr std::array<Entry, 15> kTable{{
    {"PhoneWindow", Opening::MainLayout, false, Exit::No},
    {"ForwardingRulesWindow", Opening::MainLayout, true, Exit::Standard},
    {"GreetingsWindow", Opening::Always, true, Exit::Standard},
    {"ChatSettingsWindow", Opening::Always, true, Exit::No},
    {"DRSetWindow", Opening::Always, true, Exit::No},
    {"SwitchboardSettingsWindow", Opening::Always, true, Exit::Standard},
    {"SwitchboardWindow", Opening::Always, true, Exit::Standard},
    {"AccountsWindow", Opening::Cycling, true, Exit::Terminate},
    {"V15NewConferenceWindow", Opening::Cycling, true, Exit::Standard},
    {"NewContactWindow", Opening::Cycling, true, Exit::No},
    {"ChatComposerWindow", Opening::Cycling, true, Exit::No},
    {"SettingsWindow", Opening::Never, true, Exit::Terminate},
    {"AboutWindow", Opening::Never, false, Exit::Terminate},
    {"UpdatesWindow", Opening::Never, false, Exit::No},
    {"Update14Window", Opening::Never, false, Exit::No},
}};

// Exact, case-sensitive match; a null or unknown name gives null, which callers take as "not
// ours".
const Entry* find(const QString& name) {
    for (const Entry& e : kTable) {
        if (name == QLatin1String(e.name)) {
            return &e;
        }
    }
    return nullptr;
}

constexpr std::chrono::milliseconds kRestoreDelay{500};
constexpr std::chrono::milliseconds kOpenDelay{200};
constexpr std::chrono::milliseconds kDeferredCloseDelay{100};

}  // namespace

const QStringList& OpenedWindowsManager::knownNames() {
    static const QStringList names = [] {
        QStringList list;
        for (const Entry& e : kTable) {
            list.append(QLatin1String(e.name));
        }
        return list;
    }();
    return names;
}

// m_guard is the context object of the restore timers, so that their lambdas, which capture
// `this`, do not outlive the manager.
OpenedWindowsManager::OpenedWindowsManager(Host& host, PersistLayout& layout)
    : m_host(host), m_layout(layout), m_guard(std::make_unique<QObject>()) {}

// Defined here because the header only forward-declares QObject, and unique_ptr needs the complete
// type to delete m_guard.
OpenedWindowsManager::~OpenedWindowsManager() = default;

// Moves the name to the front, so it is never listed twice by this path: with A, B, C listed,
// activating C gives C, A, B.
void OpenedWindowsManager::onWndBecomeMain(const QString& name) {
    if (name.isNull()) {
        return;
    }
    m_windows.removeOne(name);
    m_windows.prepend(name);
}

// A name already listed keeps its place, since being shown is not being activated.
void OpenedWindowsManager::onWndShown(const QString& name) {
    if (!name.isNull() && !m_windows.contains(name)) {
        m_windows.prepend(name);
    }
}

// An unlisted name changes nothing in the list, but the check for a remaining active window still
// runs.
void OpenedWindowsManager::onWndClosed(const QString& name) {
    m_windows.removeOne(name);
    onMainWindowMinimized();
}

// Does nothing while the main window exists and is not minimized. Otherwise, if no listed window
// is active, the host is asked to activate the launcher. A missing main window counts like a
// minimized one.
void OpenedWindowsManager::onMainWindowMinimized() {
    QWidget* main = m_host.slotWindow(kPhoneWindow);
    if (main != nullptr && !main->isMinimized()) {
        return;
    }
    for (const QString& name : m_windows) {
        if (getTheKeyWindow(name) != nullptr) {
            return;
        }
    }
    m_host.activateDock();
}

// Gives the window only if the table knows the name, its slot is filled and the window is both
// visible and active; otherwise null. Callers use it as the test "does this window have the
// focus?".
QWidget* OpenedWindowsManager::getTheKeyWindow(const QString& name) const {
    if (find(name) == nullptr) {
        return nullptr;
    }
    QWidget* window = m_host.slotWindow(name);
    return window != nullptr && window->isVisible() && window->isActiveWindow() ? window : nullptr;
}

// The result says whether the host was asked to open the window, not whether it appeared. For
// example, AccountsWindow is refused at restore (forAltTab false) but accepted when cycling if its
// slot is filled, and SettingsWindow is refused both ways.
bool OpenedWindowsManager::asyncOpenWindow(const QString& name, bool forAltTab) {
    const Entry* entry = find(name);
    if (entry == nullptr) {
        return false;
    }
    const bool open = m_host.slotWindow(name) != nullptr;
    bool call = false;
    switch (entry->opening) {
        case Opening::MainLayout:
            // With forAltTab set, a window must already be open: cycling activates windows and
            // does not create them.
            call = !m_host.startupLayout() && (!forAltTab || open);
            break;
        case Opening::Always:
            call = !forAltTab || open;
            break;
        case Opening::Cycling:
            call = forAltTab && open;
            break;
        case Opening::Never:
            break;
    }
    if (call) {
        m_host.openWindow(name);
    }
    return call;
}

void OpenedWindowsManager::restoreWindows() {
    MainLoop::instance().postDelayed(kRestoreDelay, m_guard.get(), [this] { asyncRestoreWindows(); });
}

void OpenedWindowsManager::asyncRestoreWindows() {
    m_layout.load();
    QStringList stored;
    m_layout.getWndOrderData(&stored);
    // A window the user opened before this ran stays listed, in front (it is the most recent), and is not
    // opened again; replacing the list would forget it at the next quit.
    QStringList toOpen;
    // With A listed and B, A, C stored, the list becomes A, B, C and only B and C are opened.
    for (const QString& name : stored) {
        if (!m_windows.contains(name)) {
            m_windows.append(name);
            toOpen.append(name);
        }
    }
    if (!toOpen.isEmpty()) {
        corelog::write(QStringLiteral("WND: restoring %1").arg(toOpen.join(QStringLiteral(", "))));
    }
    // Walks from the back so that the most recent window is opened last and ends up in front.
    for (auto it = toOpen.crbegin(); it != toOpen.crend(); ++it) {
        // Copied into the lambda by value, because toOpen is gone when the timer fires.
        const QString name = *it;
        MainLoop::instance().postDelayed(kOpenDelay, m_guard.get(), [this, name] { asyncOpenWindow2(name); });
    }
}

// Tries the least recent window first and stops at the first one the table lets it open. With A,
// B, C listed, C comes first; once its activation has made the list C, A, B, the next call starts
// at B.
void OpenedWindowsManager::onAltTab() {
    if (m_windows.size() < 2) {
        return;
    }
    // Opening may reorder the list under us.
    const QStringList names = m_windows;
    for (auto it = names.crbegin(); it != names.crend(); ++it) {
        if (asyncOpenWindow(*it, true)) {
            break;
        }
    }
}

// Only the front of the list is considered, and only if that window is active; otherwise nothing
// is closed.
void OpenedWindowsManager::onCloseWindow() {
    if (!m_windows.isEmpty()) {
        const QString name = m_windows.first();
        if (QWidget* window = getTheKeyWindow(name)) {
            if (name == kPhoneWindow) {
                // The main window is only hidden, so it stays in its slot.
                window->hide();
            } else if (auto* modal = qobject_cast<ModalWindow*>(window)) {
                modal->close();
            } else {
                // The window itself is the context here, tying the delayed call to the widget it
                // will use rather than to the manager.
                MainLoop::instance().postDelayed(kDeferredCloseDelay, window, [window] { window->close(); });
            }
        }
    }
    onMainWindowMinimized();
}

// Saves the frames of the listed windows the table marks, then the order. An empty slot or a
// window that is not a ModalWindow is skipped, as qobject_cast gives null for both.
void OpenedWindowsManager::updateAll() {
    for (const QString& name : m_windows) {
        const Entry* entry = find(name);
        if (name == kPhoneWindow || entry == nullptr || !entry->frame) {
            continue;
        }
        if (auto* window = qobject_cast<ModalWindow*>(m_host.slotWindow(name))) {
            window->savePersist();
        }
    }
    save();
}

void OpenedWindowsManager::save() {
    m_layout.saveWndOrderData(&m_windows);
}

void OpenedWindowsManager::closeForAppExit(const QString& name) {
    if (auto* window = qobject_cast<ModalWindow*>(m_host.slotWindow(name))) {
        window->closeForAppExit();
    }
}

void OpenedWindowsManager::closeAllStandardWindows() {
    // Windows close in the order written here; empty slots are passed over by closeForAppExit().
    for (const char* name : {"ForwardingRulesWindow", "V15NewConferenceWindow", "GreetingsWindow",
                             "SwitchboardWindow", "SwitchboardSettingsWindow"}) {
        closeForAppExit(QLatin1String(name));
    }
}

void OpenedWindowsManager::onAppWillTerminate() {
    closeAllStandardWindows();
    for (const char* name : {"AccountsWindow", "SettingsWindow", "AboutWindow"}) {
        closeForAppExit(QLatin1String(name));
    }
}

// Not a plain query: when no listed window is active it also raises the desktop's urgent hint
// before returning false.
bool OpenedWindowsManager::isAppKeyApp() {
    for (const QString& name : m_windows) {
        if (getTheKeyWindow(name) != nullptr) {
            return true;
        }
    }
    m_host.requestCriticalAttention();
    return false;
}

// For a call, the host is told first, and with "steal focus" on the matter ends there. Otherwise
// the outcome depends on focus: an active window of ours switches to the phone view, with a hint
// only if the user is idle, and with none active there is only the hint.
void OpenedWindowsManager::onRequireUserAttention(IncomingCallInfo* call) {
    if (call != nullptr) {
        m_host.onRequireUserAttentionForIncomingCall(*call);
        if (m_host.stealFocus()) {
            // A maximised switchboard stays in front; the desktop tells of the call instead.
            if (m_host.switchboardMaximized())
                m_host.requestCriticalAttention();
            else
                m_host.switchToPhoneView();
            return;
        }
    }
    for (const QString& name : m_windows) {
        if (getTheKeyWindow(name) != nullptr) {
            m_host.switchToPhoneView();
            if (m_host.isIdle()) {
                m_host.requestCriticalAttention();
            }
            return;
        }
    }
    m_host.requestCriticalAttention();
}

void OpenedWindowsManager::onStartupModeChanged() {
    if (m_host.startupLayout()) {
        // Saved before closing, because onWndClosed() takes names off the list and an order saved
        // afterwards would lack them.
        updateAll();
        closeAllStandardWindows();
    } else {
        restoreWindows();
    }
}
