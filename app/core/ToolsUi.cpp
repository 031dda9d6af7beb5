/*
 * Provides helpers for Qt widgets: turning key events into operation codes, measuring and editing
 * text, restyling widget trees, creating views by name and copying to the clipboard. Most are
 * independent of one another, and those that take a widget do nothing when it is null. The shared
 * state is a mutex-guarded map of view factories, so a factory must be registered before
 * viewFromXIB is asked for its name.
 */
#include "app/core/ToolsUi.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QHash>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextDocument>
#include <QTextEdit>
#include <algorithm>
#include <mutex>

#include "app/core/ColorSchemeAware.h"
#include "app/core/Tools.h"

namespace tools {

int getKeyOpFromEvent(const QKeyEvent* event) {
    if (!event) {
        return kKeyOpNone;
    }
    // Consulted only for the letter, plus and equals keys. The other keys map the same way
    // whatever modifiers are held, so Ctrl+Return is still kKeyOpReturn.
    const bool command = event->modifiers().testFlag(Qt::ControlModifier);
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            return kKeyOpReturn;
        case Qt::Key_F5:
            return kKeyOpRefresh;
        case Qt::Key_Backspace:
        case Qt::Key_Delete:
            return kKeyOpDelete;
        case Qt::Key_Escape:
            return kKeyOpEscape;
        case Qt::Key_Space:
            return kKeyOpSpace;
        case Qt::Key_Up:
            return kKeyOpUp;
        case Qt::Key_Down:
            return kKeyOpDown;
        case Qt::Key_Home:
            return kKeyOpHome;
        case Qt::Key_End:
            return kKeyOpEnd;
        case Qt::Key_F:
            return command ? kKeyOpFind : kKeyOpNone;
        case Qt::Key_W:
            return command ? kKeyOpClose : kKeyOpNone;
        case Qt::Key_Plus:
            return command ? kKeyOpZoom : kKeyOpNone;
        case Qt::Key_Equal:
            // "+" is Shift with "=" on most layouts.
            return command && event->modifiers().testFlag(Qt::ShiftModifier) ? kKeyOpZoom : kKeyOpNone;
        default:
            return kKeyOpNone;
    }
}

void postKeyboardClick(char16_t character, Qt::KeyboardModifiers modifiers) {
    QObject* target = QGuiApplication::focusObject();
    if (!target) {
        return;
    }
    const QChar c(character);
    // Qt's codes for Latin letters are those of the capitals, so 'a' is sent as key 0x41 while the
    // event's text stays "a".
    const int key = c.isLetter() ? c.toUpper().unicode() : c.unicode();
    // The event queue takes ownership and deletes the event after delivery, so it must be
    // allocated on the heap. The target handles it later, not during this call.
    QCoreApplication::postEvent(target, new QKeyEvent(QEvent::KeyPress, key, modifiers, QString(c)));
}

namespace {

QSizeF layoutSize(const QString& text, const QFont& font, qreal width) {
    QTextDocument doc;
    // The default document margin would otherwise be added to every measured size.
    doc.setDocumentMargin(0);
    doc.setDefaultFont(font);
    doc.setPlainText(text.isNull() ? QString() : text);
    // A width of -1, as sizeForStringDrawing passes, turns wrapping off, so only line breaks in
    // the text start new lines.
    doc.setTextWidth(width);
    return doc.size();
}

// Returns false on every path, including after a successful edit, so the result does not tell
// whether the text changed.
template <typename View>
bool truncateReplace(View* view, unsigned int maxLength, int start, int length, const QString& replacement) {
    if (!view) {
        return false;
    }
    QString text = view->toPlainText();
    start = std::clamp(start, 0, static_cast<int>(text.size()));
    // Limited by what remains after the clamped start, so the order of these two lines matters.
    // For "hello" with start 3 and length 10, the length becomes 2.
    length = std::clamp(length, 0, static_cast<int>(text.size()) - start);
    text.replace(start, length, replacement);
    if (static_cast<unsigned int>(text.size()) > maxLength) {
        // The cut falls on the end of the whole text, not on the replacement. Replacing the "b" of
        // "abcde" with "XYZ" gives "aXYZcde", and a limit of 5 leaves "aXYZc".
        text.truncate(static_cast<int>(maxLength));
    }
    view->setPlainText(text);
    return false;
}

std::mutex g_factoriesLock;
// Created on first use, so registration also works from static initialisers in other source files.
// Callers must hold g_factoriesLock while using the reference.
QHash<QString, ViewFactory>& factories() {
    static QHash<QString, ViewFactory> map;
    return map;
}

}  // namespace

float heightForStringDrawing(const QString& text, const QFont& font, float width) {
    return static_cast<float>(layoutSize(text, font, width).height());
}

QSizeF sizeForStringDrawing(const QString& text, const QFont& font) {
    return layoutSize(text, font, -1);
}

bool textViewTruncateReplace(QPlainTextEdit* view, unsigned int maxLength, int start, int length,
                             const QString& replacement) {
    return truncateReplace(view, maxLength, start, length, replacement);
}

bool textViewTruncateReplace(QTextEdit* view, unsigned int maxLength, int start, int length,
                             const QString& replacement) {
    return truncateReplace(view, maxLength, start, length, replacement);
}

void buttonSetTextColor(QAbstractButton* button, const QColor& color) {
    if (!button) {
        return;
    }
    QPalette palette = button->palette();
    palette.setColor(QPalette::ButtonText, color);
    palette.setColor(QPalette::WindowText, color);
    button->setPalette(palette);
}

bool listIsRowSelected(const QAbstractItemView* view, unsigned int row) {
    // A view has no selection model until a model is set on it.
    if (!view || !view->selectionModel()) {
        return false;
    }
    // True only when the whole row is selected, not just some of its cells. The row is counted
    // below the view's root index.
    return view->selectionModel()->isRowSelected(static_cast<int>(row), view->rootIndex());
}

void redrawView(QWidget* view) {
    if (!view) {
        return;
    }
    // The children are taken first: a restyle may add or remove some.
    QList<QPointer<QWidget>> children;
    for (QWidget* child : view->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        children.append(child);
    }
    if (auto* aware = dynamic_cast<ColorSchemeAware*>(view)) {
        aware->onColorSchemeChanged();
    }
    view->update();
    // A parent is restyled before its children. Each pointer turns null if its widget is destroyed
    // along the way, and children added during the restyle are not visited.
    for (const QPointer<QWidget>& child : children) {
        if (child) {
            redrawView(child);
        }
    }
}

void registerViewFactory(const QString& name, ViewFactory factory) {
    std::lock_guard<std::mutex> g(g_factoriesLock);
    factories().insert(name, std::move(factory));
}

QWidget* viewFromXIB(const QString& name, QObject* owner) {
    ViewFactory factory;
    {
        std::lock_guard<std::mutex> g(g_factoriesLock);
        // An unknown name yields an empty factory. The copy is called after the lock is released,
        // so a factory may call viewFromXIB for a nested view without deadlocking.
        factory = factories().value(name);
    }
    if (!factory) {
        return nullptr;
    }
    QWidget* view = nullptr;
    for (QObject* object : factory(owner)) {
        auto* widget = qobject_cast<QWidget*>(object);
        const bool isView = widget && !qobject_cast<QDialog*>(widget) && !qobject_cast<QMainWindow*>(widget);
        // The first widget that is neither a dialog nor a main window becomes the result. Other
        // objects are deleted if they have no parent; the rest are left to their parents. From a
        // parentless dialog, a widget and that widget's child, the dialog is deleted and the
        // widget returned.
        if (isView && !view) {
            view = widget;
        } else if (object && !object->parent()) {
            delete object;
        }
    }
    return view;
}

void activateWindow(QWidget* window) {
    if (!window) {
        return;
    }
    // Shown first, because raising and activating are meant for a visible window.
    window->show();
    window->raise();
    window->activateWindow();
}

void activateViewWindow(QWidget* view) {
    if (view) {
        activateWindow(view->window());
    }
}

bool stringCopyToClipboard(const QString& text, bool trim) {
    // The trim flag affects only this validity test; the clipboard receives the text exactly as
    // given.
    if (!stringIsValid(text, trim)) {
        return false;
    }
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard) {
        return false;
    }
    clipboard->setText(text);
    return true;
}

}  // namespace tools
