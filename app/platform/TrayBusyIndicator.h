// The busy indicator as a tray icon that turns while busy and is hidden otherwise. Where the desktop has no
// tray (or under the offscreen platform) it logs one line and only keeps its state. Main thread.
#pragma once

#include "app/core/Desktop.h"

#include <QObject>
#include <QTimer>
#include <memory>

class QSystemTrayIcon;

class TrayBusyIndicator : public QObject, public IBusyIndicator {
public:
    TrayBusyIndicator();
    ~TrayBusyIndicator() override;

    void setBusy(bool busy) override;
    bool isBusy() const override { return m_busy; }
    bool hasTray() const { return m_tray != nullptr; }

private:
    void nextFrame();

    bool m_busy = false;
    int m_frame = 0;
    QTimer m_spin;
    std::unique_ptr<QSystemTrayIcon> m_tray;
};
