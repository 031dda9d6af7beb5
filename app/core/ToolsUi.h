// Interface tools: key operation codes, synthetic key presses, text measuring, text-view truncation, button
// colours, list selection, the colour-scheme redraw walk, views by name, window activation and the clipboard.
#pragma once

#include <QColor>
#include <QFont>
#include <QList>
#include <QSizeF>
#include <QString>
#include <functional>

class QAbstractButton;
class QAbstractItemView;
class QKeyEvent;
class QObject;
class QPlainTextEdit;
class QTextEdit;
class QWidget;

namespace tools {

// `w` with its object name set (tests and style sheets find controls by it); for building forms inline.
template <class W>
W* named(W* w, const char* name) {
    w->setObjectName(QString::fromLatin1(name));
    return w;
}

// Key operation codes for list and search-field navigation.
enum KeyOp {
    kKeyOpNone = 0,
    kKeyOpReturn = 1,
    kKeyOpRefresh = 2,  // F5
    kKeyOpDelete = 3,
    kKeyOpFind = 4,  // Ctrl+F
    kKeyOpEscape = 5,
    kKeyOpZoom = 6,  // Ctrl with "+"
    kKeyOpSpace = 7,
    kKeyOpUp = 8,
    kKeyOpDown = 9,
    kKeyOpHome = 10,
    kKeyOpEnd = 11,
    kKeyOpClose = 12,  // Ctrl+W
};
int getKeyOpFromEvent(const QKeyEvent* event);

// Posts a key press of one character to the focused widget (the dial pad types into the focused field).
void postKeyboardClick(char16_t character, Qt::KeyboardModifiers modifiers);

// The size text takes when laid out in the font (no margins): height at a width, or unbounded.
float heightForStringDrawing(const QString& text, const QFont& font, float width);
QSizeF sizeForStringDrawing(const QString& text, const QFont& font);

// Replaces `length` characters at `start` by `replacement`, keeps the first `maxLength` characters, sets the
// result as the whole text and answers false (the edit has been applied here, not by the view).
bool textViewTruncateReplace(QPlainTextEdit* view, unsigned int maxLength, int start, int length,
                             const QString& replacement);
bool textViewTruncateReplace(QTextEdit* view, unsigned int maxLength, int start, int length,
                             const QString& replacement);

void buttonSetTextColor(QAbstractButton* button, const QColor& color);
bool listIsRowSelected(const QAbstractItemView* view, unsigned int row);

// Depth first, a parent before its children: each ColorSchemeAware widget is told, then repainted.
void redrawView(QWidget* view);

// Views by interface name: a registered factory makes the top-level objects of the named interface.
using ViewFactory = std::function<QList<QObject*>(QObject* owner)>;
void registerViewFactory(const QString& name, ViewFactory factory);
// The first top-level object that is a view (a widget that is no dialog or main window); the others are
// deleted. Null for an unknown name or when there is no view.
QWidget* viewFromXIB(const QString& name, QObject* owner);

void activateWindow(QWidget* window);
void activateViewWindow(QWidget* view);

// Puts the (untrimmed) text on the clipboard when it is valid (trimmed for the test when asked).
bool stringCopyToClipboard(const QString& text, bool trim);

}  // namespace tools
