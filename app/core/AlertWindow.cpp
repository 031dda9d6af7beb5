#include "app/core/AlertWindow.h"

#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QWindow>
#include <algorithm>

#include "app/core/ToolsDurations.h"

AlertWindow::AlertWindow() {
    setIcon(QMessageBox::Warning);
    connect(this, &QDialog::finished, this, &AlertWindow::onFinished);
}

QPushButton* AlertWindow::addButtonWithTitle(const QString& title) {
    QPushButton* button =
        addButton(title, m_buttons.isEmpty() ? QMessageBox::AcceptRole : QMessageBox::RejectRole);
    if (m_buttons.isEmpty()) {
        setDefaultButton(button);
    }
    m_buttons.append(button);
    setEscapeButton(button);
    return button;
}

void titleAlertByAskingWindow(QMessageBox* box, QWidget* asking) {
    if (!box->windowTitle().isEmpty()) {
        return;
    }
    const QString title = asking ? asking->window()->windowTitle() : QString();
    box->setWindowTitle(title.isEmpty() ? QGuiApplication::applicationDisplayName() : title);
}

void AlertWindow::showInWindow(QWidget* window, AlertTarget* target) {
    if (window == nullptr) {
        deleteLater();
        return;
    }
    if (m_buttons.isEmpty()) {
        addButtonWithTitle(tools::translate(QStringLiteral(".ok")));
    }
    m_target = target;
    titleAlertByAskingWindow(this, window);
    setParent(window->window(), windowFlags() | Qt::Sheet);
    setWindowModality(Qt::WindowModal);
    open();
    centreOver(window->window());
    // A window manager frames the alert after it is shown: once it shows, its frame is known and it is
    // centred again by that frame (a guessed frame put it half a title bar off).
    m_over = window->window();
    if (QWindow* handle = windowHandle())
        handle->installEventFilter(this);
}

bool AlertWindow::eventFilter(QObject* watched, QEvent* event) {
    QWindow* handle = windowHandle();
    if (watched == handle && event->type() == QEvent::Expose && handle->isExposed()) {
        handle->removeEventFilter(this);
        if (m_over)
            centreOver(m_over);
        m_over = nullptr;
    }
    return QMessageBox::eventFilter(watched, event);
}

void AlertWindow::centreOver(const QWidget* window) {
    // Qt's own placement guesses the window manager's frame from other windows and lands off the middle (or
    // wherever the window manager likes); the size the text needs is known only once shown. Both frames are
    // the window system's own where it knows them. The alert is kept on the asking window's screen.
    adjustSize();
    const QWindow* over = window->windowHandle();
    const QMargins margins = windowHandle() ? windowHandle()->frameMargins() : QMargins();
    QRect box(QPoint(), geometry().marginsAdded(margins).size());
    box.moveCenter(over ? over->frameGeometry().center() : window->frameGeometry().center());
    if (const QScreen* screen = window->screen()) {
        const QRect room = screen->availableGeometry();
        box.moveLeft(
            std::clamp(box.left(), room.left(), std::max(room.left(), room.right() - box.width() + 1)));
        box.moveTop(
            std::clamp(box.top(), room.top(), std::max(room.top(), room.bottom() - box.height() + 1)));
    }
    if (QWindow* handle = windowHandle())
        handle->setFramePosition(box.topLeft());
    else
        move(box.topLeft());
}

void AlertWindow::showInView(QWidget* view, AlertTarget* target) {
    // A widget without parent is a window of its own, not a view inside one.
    if (view == nullptr || view->parentWidget() == nullptr) {
        deleteLater();
        return;
    }
    showInWindow(view->window(), target);
}

void AlertWindow::onFinished() {
    const int index = m_buttons.indexOf(qobject_cast<QPushButton*>(clickedButton()));
    // Closed by the window system without a button: the escape (last) button's answer.
    const qint64 code = kFirstButton + (index >= 0 ? index : m_buttons.size() - 1);
    AlertTarget* target = m_target;
    m_target = nullptr;
    if (target != nullptr) {
        target->alertDidEnd(this, code);
    }
    deleteLater();
}
