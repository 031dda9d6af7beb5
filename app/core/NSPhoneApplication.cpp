/*
 * Filters the events of the application's objects to do two things: recolour message boxes as they
 * show, and turn edit shortcuts into slot calls on the focused widget. A key press goes from
 * eventFilter() through editAction(), which names the slot, to sendEditAction(), which calls it if
 * the widget has it.
 */
#include "app/core/NSPhoneApplication.h"

#include "app/core/PhoneStyle.h"
#include "app/core/SchemePalette.h"

#include <QKeyEvent>
#include <QMessageBox>
#include <QMetaObject>
#include <QWidget>

NSPhoneApplication::NSPhoneApplication(int& argc, char** argv) : QApplication(argc, argv) {
    // QApplication takes ownership of the style.
    setStyle(new PhoneStyle);
    installEventFilter(this);
}

NSPhoneApplication::~NSPhoneApplication() = default;

const char* NSPhoneApplication::editAction(int key, Qt::KeyboardModifiers modifiers) {
    // Keys on the numeric pad carry this extra bit, which would defeat the exact comparisons
    // below.
    modifiers &= ~Qt::KeypadModifier;
    if (modifiers == Qt::ControlModifier) {
        switch (key) {
            case Qt::Key_X:
                return "cut";
            case Qt::Key_C:
                return "copy";
            case Qt::Key_V:
                return "paste";
            case Qt::Key_Z:
                return "undo";
            case Qt::Key_A:
                return "selectAll";
            default:
                return nullptr;
        }
    }
    if (modifiers == (Qt::ControlModifier | Qt::ShiftModifier) && key == Qt::Key_Z)
        return "redo";
    return nullptr;
}

bool NSPhoneApplication::sendEditAction(const char* action) {
    QWidget* focus = QApplication::focusWidget();
    if (!focus || !action)
        return false;
    const QByteArray signature = QByteArray(action) + "()";
    // Looks for the exact signature without arguments, such as "copy()". Checking first avoids the
    // warning invokeMethod() prints for a missing method.
    if (focus->metaObject()->indexOfMethod(signature.constData()) < 0)
        return false;
    return QMetaObject::invokeMethod(focus, action);
}

bool NSPhoneApplication::eventFilter(QObject* watched, QEvent* event) {
    // Every alert and question takes the scheme's colours as it opens, whichever window it is shown on.
    if (event->type() == QEvent::Show) {
        if (auto* box = qobject_cast<QMessageBox*>(watched))
            applySchemePalette(box);
        return false;
    }
    // Only the delivery to the focused widget itself, so each press acts once.
    if (event->type() != QEvent::KeyPress || watched != QApplication::focusWidget())
        return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    // True swallows the press, so the widget does not handle the same shortcut again itself; false
    // lets it through as usual.
    return sendEditAction(editAction(key->key(), key->modifiers()));
}
