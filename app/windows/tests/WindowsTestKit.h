// Helpers shared by the windows' tests: open a registered window as the hub's opener does, find the alert a
// window shows and answer it.
#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

#include "app/core/AlertWindow.h"
#include "app/core/ModalWindowController.h"

template <class W>
W* openWindow(const QString& name, const QVariant& userData = QVariant()) {
    return dynamic_cast<W*>(ModalWindowController::doModeless(name, userData));
}

// The newest alert shown on `window` (null when none is open).
inline AlertWindow* shownAlert(QWidget* window) {
    const auto alerts = window->findChildren<AlertWindow*>();
    for (auto it = alerts.rbegin(); it != alerts.rend(); ++it)
        if ((*it)->isVisible())
            return *it;
    return nullptr;
}

inline QString alertText(QWidget* window) {
    AlertWindow* a = shownAlert(window);
    return a ? a->text() : QString();
}

// Presses the alert's button titled `title` (untranslated keys read as themselves).
inline bool answerAlert(QWidget* window, const QString& title) {
    AlertWindow* a = shownAlert(window);
    if (!a)
        return false;
    for (QAbstractButton* b : a->buttons()) {
        if (b->text() == title) {
            b->click();
            QApplication::processEvents();
            return true;
        }
    }
    return false;
}

// Whether a window has closed (and been deleted once pending deletions run).
template <class W>
bool isClosed(QPointer<W>& w) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return w.isNull() || !w->isVisible();
}
