// A test and documentation hook, off unless QORPHONE_UI_PROBE names a file: four times a second it writes
// whether the program is active and which window takes the keys ("application active, key window name:
// title" or "application inactive"), then the visible texts of its windows into that file (one line per
// window title, label, button, entry or text area, and per other named widget with its tooltip: "Class
// objectName [x,y,width,height]: text", the position on the screen; item views add a "row Class objectName
// [...]: a | b" line per visible row; a button or menu item that is off ends in " (off)"), rewritten
// atomically only when something changed; removing the file once written stops it. The end-to-end tests
// and bench/gui_startup.sh read what the user sees through it. Main thread only.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>

class UiProbe : public QObject {
public:
    // How often it looks: what a reader learns of a change may be this late.
    static constexpr std::chrono::milliseconds kInterval{250};

    // nullptr when the variable is not set.
    static UiProbe* fromEnvironment(QObject* parent);

    explicit UiProbe(const QString& path, QObject* parent = nullptr);
    // The current texts, as written.
    static QString snapshot();

private:
    void tick();

    QString m_path;
    QString m_last;
    QTimer m_timer;
};
