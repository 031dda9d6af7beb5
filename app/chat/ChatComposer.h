// The chat window's text fields. ChatComposer: plain text, at most 1000 characters; Return at the end of
// the text asks to send, Return elsewhere and Shift+Return break the line; no context menu. ChatTranscript:
// the read-only transcript, plain text with coloured lines and clickable links that it never opens itself.
// Main thread only.
#pragma once

#include "app/model/RecordText.h"

#include <QPlainTextEdit>
#include <QTextBrowser>

class ChatComposer : public QPlainTextEdit {
    Q_OBJECT
public:
    static constexpr int kMaxChars = int(recordtext::kChat);
    explicit ChatComposer(QWidget* parent = nullptr);

signals:
    void sendRequested();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void insertFromMimeData(const QMimeData* source) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void enforceLimit();
};

class ChatTranscript : public QTextBrowser {
    Q_OBJECT
public:
    explicit ChatTranscript(QWidget* parent = nullptr);
    // Appends one run of text in a colour; links found in it become anchors.
    void appendRun(const QString& text, const QColor& colour);
    // The link addresses found in a text, with their ranges (start, length).
    struct Link {
        int start;
        int length;
        QString url;
    };
    static QList<Link> findLinks(const QString& text);
};
