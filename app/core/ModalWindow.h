// Base of every secondary window: it restores and records its frame under its persist name, closes 0.1 s
// after it is asked to (also from its close button or Escape), forwards its window events to its content
// view, and reports becoming active and closing to the opened-windows manager. Windows are made by
// ModalWindowController from a registered factory and delete themselves when closed. Main thread only.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <memory>

#include "app/core/PersistWindow.h"

class ModalWindowContent;
class ModalWindowController;
class OpenedWindowsManager;

class ModalWindow : public QDialog {
    Q_OBJECT
public:
    explicit ModalWindow(QWidget* parent = nullptr);
    ~ModalWindow() override;

    // The manager every window reports to (the hub's); null: nobody is told.
    static void setOpenedWindowsManager(OpenedWindowsManager* manager);
    static OpenedWindowsManager* openedWindowsManager();

    // A subclass calls the base first, then sets its title and controls.
    virtual void onInitDialog(ModalWindowController* controller, const QVariant& userData);
    // Null: the window keeps no frame and is never listed (chat windows).
    virtual QString getPersistName() const { return QString(); }
    // A subclass clears its hub slot and releases what it holds.
    virtual void onWindowWillClose() {}
    // Windows whose frame is recorded even when maximised answer false.
    virtual bool isZoomedForPersist() const { return isMaximized(); }

    void savePersist();
    // Closes 0.1 s later, after the current event; the window may already be gone when the caller resumes.
    void close();
    void closeImmediately();
    // Closes 0.1 s later and keeps the name in the opened-windows list (reopened at the next start).
    void closeForAppExit();

    // Runs the window application-modally until it closes; answers m_retcode.
    qint64 showDialog();

    void done(int result) override;
    void reject() override;

    PersistWindow m_persist;
    bool m_bForAppExit = false;
    std::unique_ptr<ModalWindowController> m_controller;
    bool m_bModal = false;
    qint64 m_retcode = 0;
    // Content views living inside this window (not owned here: they are child widgets).
    ModalWindowContent* m_view = nullptr;
    ModalWindowContent* m_searchbar = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void windowWillClose();

    bool m_closing = false;  // the close in progress is ours, not the user's
    bool m_closed = false;
    bool m_wasActive = false;
};
