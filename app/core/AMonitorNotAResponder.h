// Decides when the user is idle. Once a second it asks the system how long the session has had no input
// (IUserActivitySource: the count only, never which keys) and compares the time since the last activity with
// the API session's idle timeout. Inside the application an event filter resets the timer on every key and
// mouse press and routes Ctrl+W (close window) and Ctrl+Tab (cycle windows; Alt+Tab belongs to the window
// manager). Main thread only; owned by the AppDelegate.
#pragma once

#include <QObject>
#include <chrono>

class PhoneEngine;
class IUserActivitySource;

class AMonitorNotAResponder : public QObject {
public:
    AMonitorNotAResponder(PhoneEngine& hub, IUserActivitySource* activity);
    ~AMonitorNotAResponder() override;

    void onTimer();
    void resetTimer();
    void notifyIdle();
    void notifyActive();
    void onAppActive(bool active);
    void onComputerIdle(bool idle);

    bool m_bAppActive = false;
    std::chrono::milliseconds m_tmStart{0};

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    PhoneEngine& m_hub;
    IUserActivitySource* m_activity;
};
