#include "app/core/AlertWindow.h"

#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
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
}

void AlertWindow::centreOver(const QWidget* window) {
    // Qt's own placement guesses the window manager's frame from other windows and lands off the middle (or
    // wherever the window manager likes); the size the text needs is known only once shown. The alert is
    // kept on the asking window's screen.
    adjustSize();
    QRect box(QPoint(), frameGeometry().size());
    box.moveCenter(window->frameGeometry().center());
    if (const QScreen* screen = window->screen()) {
        const QRect room = screen->availableGeometry();
        box.moveLeft(
            std::clamp(box.left(), room.left(), std::max(room.left(), room.right() - box.width() + 1)));
        box.moveTop(
            std::clamp(box.top(), room.top(), std::max(room.top(), room.bottom() - box.height() + 1)));
    }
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
