/*
 * Maps names to window factories and opens the windows they build. Each way of opening loads the
 * window, gives it a controller, sets m_bModal and calls onInitDialog() before showing it. That
 * order matters, because the window takes ownership of the controller in onInitDialog() and reads
 * m_bModal when it is shown and closed.
 */
#include "app/core/ModalWindowController.h"

#include <QHash>

#include "app/core/ModalWindow.h"
#include "app/core/ToolsUi.h"

namespace {

// Built on first use, so a registration made during static initialisation finds the table ready.
QHash<QString, ModalWindowController::Factory>& registry() {
    static QHash<QString, ModalWindowController::Factory> factories;
    return factories;
}

}  // namespace

void ModalWindowController::registerWindow(const QString& nibName, Factory factory) {
    registry().insert(nibName, std::move(factory));
}

void ModalWindowController::unregisterWindow(const QString& nibName) {
    registry().remove(nibName);
}

bool ModalWindowController::isRegistered(const QString& nibName) {
    const auto it = registry().constFind(nibName);
    // An empty factory counts as unregistered, as in load(), because calling it would throw.
    return it != registry().constEnd() && *it;
}

ModalWindow* ModalWindowController::load(const QString& nibName) {
    const auto it = registry().constFind(nibName);
    if (it == registry().constEnd() || !*it) {
        return nullptr;
    }
    return (*it)();
}

ModalWindow* ModalWindowController::doModeless(const QString& nibName, const QVariant& userData) {
    ModalWindow* window = load(nibName);
    if (window == nullptr) {
        return nullptr;
    }
    auto* controller = new ModalWindowController(nibName);
    controller->m_window = window;
    window->m_bModal = false;
    window->onInitDialog(controller, userData);  // the window owns the controller from here
    tools::activateWindow(window);
    return window;
}

qint64 ModalWindowController::doModal(const QString& nibName, const QVariant& userData) {
    ModalWindow* window = load(nibName);
    if (window == nullptr) {
        return 0;
    }
    auto* controller = new ModalWindowController(nibName);
    controller->m_window = window;
    // Makes the closing window end exec() through QDialog::done(), and keeps it from being
    // reported to the opened-windows manager.
    window->m_bModal = true;
    window->onInitDialog(controller, userData);
    return controller->showDialog();
}

void ModalWindowController::createSheet(const QString& nibName, QWidget* parent) {
    ModalWindow* window = load(nibName);
    if (window == nullptr) {
        return;
    }
    auto* controller = new ModalWindowController(nibName);
    controller->m_window = window;
    window->m_bModal = false;
    window->onInitDialog(controller, QVariant());
    if (parent != nullptr) {
        // Passing the flags keeps it a window of its own; setParent() with the parent alone would
        // embed it as a child widget. Reparenting also hides a widget, so show() comes last, after
        // the modality, which has no effect on a visible window.
        window->setParent(parent, window->windowFlags() | Qt::Sheet);
    }
    window->setWindowModality(Qt::WindowModal);
    window->show();
}

qint64 ModalWindowController::showDialog() {
    // The window owns this controller and releases it while closing: nothing of `this` is used afterwards.
    return m_window->showDialog();
}
