// Opens secondary windows by interface name (modelessly, modally or as a sheet). Each name is registered
// with a factory that builds the window; the window keeps its controller until it closes. Main thread only.
#pragma once

#include <QString>
#include <QVariant>
#include <functional>

class ModalWindow;
class QWidget;

class ModalWindowController {
public:
    using Factory = std::function<ModalWindow*()>;

    explicit ModalWindowController(const QString& nibName) : m_nibName(nibName) {}

    static void registerWindow(const QString& nibName, Factory factory);
    static void unregisterWindow(const QString& nibName);
    static bool isRegistered(const QString& nibName);

    // The window shown, or null when no window is registered under the name.
    static ModalWindow* doModeless(const QString& nibName, const QVariant& userData);
    // The window's m_retcode once it has closed; 0 when no window is registered under the name.
    static qint64 doModal(const QString& nibName, const QVariant& userData);
    // Opens the window modal to `parent` only; it closes itself like any other window.
    static void createSheet(const QString& nibName, QWidget* parent);

    // Shows the window and runs it application-modally until it closes.
    qint64 showDialog();

    ModalWindow* window() const { return m_window; }
    QString nibName() const { return m_nibName; }

private:
    static ModalWindow* load(const QString& nibName);

    QString m_nibName;
    ModalWindow* m_window = nullptr;
};
