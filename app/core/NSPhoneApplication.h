// The application object. Beside QApplication's own work it routes the edit shortcuts (Ctrl+X, C, V, Z, A
// and Ctrl+Shift+Z) to the focused widget when that widget offers the matching slot, so custom widgets get
// them like the standard editors do; it draws with the application's style (PhoneStyle) and gives every
// message box the colour scheme's palette as it opens. Main thread.
#pragma once

#include <QApplication>

class NSPhoneApplication : public QApplication {
public:
    NSPhoneApplication(int& argc, char** argv);
    ~NSPhoneApplication() override;

    // The edit action a key press asks for ("cut", "copy", ...), or nullptr.
    static const char* editAction(int key, Qt::KeyboardModifiers modifiers);
    // Sends the action to the focused widget; true when a widget took it.
    static bool sendEditAction(const char* action);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};
