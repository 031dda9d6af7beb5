#include "app/core/ModalWindow.h"

#include <QCloseEvent>
#include <chrono>

#include "app/core/MainLoop.h"
#include "app/core/ModalWindowContent.h"
#include "app/core/ModalWindowController.h"
#include "app/core/OpenedWindowsManager.h"

namespace {

OpenedWindowsManager* g_manager = nullptr;

constexpr std::chrono::milliseconds kCloseDelay{100};

}  // namespace

ModalWindow::ModalWindow(QWidget* parent) : QDialog(parent) {
    setAttribute(Qt::WA_DeleteOnClose);
}

ModalWindow::~ModalWindow() = default;

void ModalWindow::setOpenedWindowsManager(OpenedWindowsManager* manager) {
    g_manager = manager;
}

OpenedWindowsManager* ModalWindow::openedWindowsManager() {
    return g_manager;
}

void ModalWindow::onInitDialog(ModalWindowController* controller, const QVariant& /*userData*/) {
    m_persist.m_name = getPersistName();
    m_persist.setWindowFrame(this);
    if (m_controller.get() != controller) {
        m_controller.reset(controller);
    }
}

void ModalWindow::savePersist() {
    m_persist.save(this, isZoomedForPersist());
}

void ModalWindow::close() {
    MainLoop::instance().postDelayed(kCloseDelay, this, [this] { closeImmediately(); });
}

void ModalWindow::closeImmediately() {
    if (m_closed) {
        return;  // a second request for a window already closed
    }
    m_closing = true;
    QWidget::close();
    m_closing = false;
}

void ModalWindow::closeForAppExit() {
    m_bForAppExit = true;
    close();
}

qint64 ModalWindow::showDialog() {
    qint64 code = 0;
    connect(this, &QDialog::finished, this, [this, &code] { code = m_retcode; });
    exec();
    // The window may be gone here (it deletes itself when closed): only the local is used.
    return code;
}

void ModalWindow::done(int /*result*/) {
    // Accept and reject from buttons close the way every close does; subclasses set m_retcode first.
    close();
}

void ModalWindow::reject() {
    // Escape: the same as the window's close button.
    if (m_view == nullptr || m_view->onWindowCanClose()) {
        close();
    }
}

void ModalWindow::closeEvent(QCloseEvent* event) {
    if (!m_closing) {
        // From the window system (the close button): ask the content, then close the usual way.
        event->ignore();
        if (m_view == nullptr || m_view->onWindowCanClose()) {
            close();
        }
        return;
    }
    event->accept();
    m_closed = true;
    windowWillClose();
}

void ModalWindow::showEvent(QShowEvent* event) {
    m_closed = false;
    QDialog::showEvent(event);
    if (!m_bModal && g_manager != nullptr) {
        g_manager->onWndShown(getPersistName());
    }
}

void ModalWindow::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    if (event->type() != QEvent::ActivationChange) {
        return;
    }
    const bool active = isActiveWindow();
    if (active == m_wasActive) {
        return;
    }
    m_wasActive = active;
    if (active) {
        if (m_view != nullptr) {
            m_view->onWindowBecameMain();
        }
        if (!m_bModal && g_manager != nullptr) {
            g_manager->onWndBecomeMain(getPersistName());
        }
    } else if (m_view != nullptr) {
        m_view->onWindowResignMain();
    }
}

void ModalWindow::windowWillClose() {
    if (m_view != nullptr) {
        m_view->onWindowWillClose();
    }
    if (m_searchbar != nullptr) {
        m_searchbar->onWindowWillClose();
    }
    onWindowWillClose();
    // The content may go before the window is deleted; a closed window forwards nothing more.
    m_view = nullptr;
    m_searchbar = nullptr;
    savePersist();
    if (m_bModal) {
        // Ends exec(); inside a close QDialog only hides here.
        QDialog::done(static_cast<int>(m_retcode));
    } else if (!m_bForAppExit && g_manager != nullptr) {
        g_manager->onWndClosed(getPersistName());
    }
    m_controller.reset();
}
