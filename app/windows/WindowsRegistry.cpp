/*
 * Ties window names to factories, one lambda per window class. A factory allocates a new window on
 * each invocation and returns the raw pointer; nothing here keeps or deletes it, so ownership
 * passes to whoever invokes the factory.
 */
#include "app/windows/WindowsRegistry.h"

#include "app/core/ModalWindowController.h"
#include "app/windows/AboutWindow.h"
#include "app/windows/DRSetWindow.h"
#include "app/windows/ForwardingRulesWindow.h"
#include "app/windows/GreetingsWindow.h"
#include "app/windows/NewContactWindow.h"
#include "app/windows/SettingsWindow.h"
#include "app/windows/Update14Window.h"
#include "app/windows/UpdatesWindow.h"
#include "app/windows/V15NewConferenceWindow.h"

// The names are plain strings, so a misspelled one still compiles and the mismatch shows only when
// a window is looked up.
void registerConfigurationWindows() {
    ModalWindowController::registerWindow(QStringLiteral("NewContact"), [] { return new NewContactWindow; });
    // The key differs from the class name here, as it does for SettingsWindowVCE; renaming the
    // class must not change the key.
    ModalWindowController::registerWindow(QStringLiteral("AboutWindowVCE"), [] { return new AboutWindow; });
    ModalWindowController::registerWindow(QStringLiteral("UpdatesWindow"), [] { return new UpdatesWindow; });
    ModalWindowController::registerWindow(QStringLiteral("Update14Window"),
                                          [] { return new Update14Window; });
    ModalWindowController::registerWindow(QStringLiteral("GreetingsWindow"),
                                          [] { return new GreetingsWindow; });
    // The factory passes no conference; the window takes its controller and user data later,
    // through onInitDialog().
    ModalWindowController::registerWindow(QStringLiteral("V15NewConferenceWindow"),
                                          [] { return new V15NewConferenceWindow; });
    ModalWindowController::registerWindow(QStringLiteral("ForwardingRulesWindow"),
                                          [] { return new ForwardingRulesWindow; });
    ModalWindowController::registerWindow(QStringLiteral("SettingsWindowVCE"),
                                          [] { return new SettingsWindow; });
    ModalWindowController::registerWindow(QStringLiteral("DRSetWindow"), [] { return new DRSetWindow; });
}
