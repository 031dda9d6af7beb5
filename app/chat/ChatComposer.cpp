#include "app/chat/ChatComposer.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QRegularExpression>
#include <QTextCursor>

ChatComposer::ChatComposer(QWidget* parent) : QPlainTextEdit(parent) {
    setTabChangesFocus(true);
    connect(this, &QPlainTextEdit::textChanged, this, &ChatComposer::enforceLimit);
}

void ChatComposer::keyPressEvent(QKeyEvent* event) {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter) {
        QTextCursor c = textCursor();
        const bool atEnd = !c.hasSelection() && c.position() == document()->characterCount() - 1;
        if (atEnd && !(event->modifiers() & Qt::ShiftModifier)) {
            emit sendRequested();
        } else {
            c.insertText(QStringLiteral("\n"));
            setTextCursor(c);
        }
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void ChatComposer::insertFromMimeData(const QMimeData* source) {
    if (source && source->hasText()) {
        textCursor().insertText(source->text());
    }
}

void ChatComposer::contextMenuEvent(QContextMenuEvent* event) {
    event->accept();
}

void ChatComposer::enforceLimit() {
    const QString text = toPlainText();
    if (text.size() <= kMaxChars) {
        return;
    }
    int n = kMaxChars;
    if (text.at(n - 1).isHighSurrogate()) {
        --n;
    }
    QSignalBlocker block(this);
    setPlainText(text.left(n));
    moveCursor(QTextCursor::End);
}

ChatTranscript::ChatTranscript(QWidget* parent) : QTextBrowser(parent) {
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setReadOnly(true);
}

QList<ChatTranscript::Link> ChatTranscript::findLinks(const QString& text) {
    // Any white space (a no-break space too) or control character ends a link: neither becomes part of an
    // anchor.
    static const QRegularExpression re(QStringLiteral(
        R"((?:\b[A-Za-z][A-Za-z0-9+.\-]*://[^\s\p{Z}<>"\p{Cc}]+|\bmailto:[^\s\p{Z}<>"\p{Cc}]+|\bwww\.[^\s\p{Z}<>"\p{Cc}]+|\b[A-Za-z0-9._%+\-]+@[A-Za-z0-9.\-]+\.[A-Za-z]{2,}\b))"));
    QList<Link> links;
    for (auto it = re.globalMatch(text); it.hasNext();) {
        const auto m = it.next();
        QString found = m.captured(0);
        // Closing punctuation belongs to the sentence, not to the address.
        while (!found.isEmpty() && QStringLiteral(".,;:!?)]}'").contains(found.back())) {
            found.chop(1);
        }
        if (found.isEmpty()) {
            continue;
        }
        QString url = found;
        if (found.startsWith(QStringLiteral("www."), Qt::CaseInsensitive)) {
            url = QStringLiteral("http://") + found;
        } else if (!found.contains(QStringLiteral(":")) && found.contains('@')) {
            url = QStringLiteral("mailto:") + found;
        }
        links.append({int(m.capturedStart(0)), int(found.size()), url});
    }
    return links;
}

void ChatTranscript::appendRun(const QString& text, const QColor& colour) {
    QTextCursor c(document());
    c.movePosition(QTextCursor::End);
    QTextCharFormat plain;
    plain.setForeground(colour);
    int at = 0;
    for (const Link& link : findLinks(text)) {
        c.insertText(text.mid(at, link.start - at), plain);
        QTextCharFormat anchor = plain;
        anchor.setAnchor(true);
        anchor.setAnchorHref(link.url);
        anchor.setFontUnderline(true);
        c.insertText(text.mid(link.start, link.length), anchor);
        at = link.start + link.length;
    }
    c.insertText(text.mid(at), plain);
}
