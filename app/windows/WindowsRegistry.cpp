#include "app/windows/WindowsRegistry.h"

#include "app/core/ModalWindowController.h"
#include "app/windows/NewContactWindow.h"

void registerConfigurationWindows() {
    ModalWindowController::registerWindow(QStringLiteral("NewContact"), [] { return new NewContactWindow; });
}
