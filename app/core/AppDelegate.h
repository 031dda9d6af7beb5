// Receives what the system tells the application and hands it to the hub: start, activation, links and files
// (from the command line or from later launches through the single-instance socket), sleep and wake, screens
// asleep, and termination. Owns the idle monitor. Main thread only; create it after PhoneEngine::init.
#pragma once

#include <QObject>
#include <QStringList>
#include <memory>

class PhoneEngine;
class AMonitorNotAResponder;
class IUserActivitySource;
class ISleepWakeSource;

class AppDelegate : public QObject {
public:
    AppDelegate(PhoneEngine& hub, IUserActivitySource* activity, ISleepWakeSource* sleepWake);
    ~AppDelegate() override;

    // The arguments of a launch (ours or a later one's): links go to handleGetURLEvent, existing files to
    // openFile; a launch without any is a reopen.
    void handleArguments(const QStringList& args);
    void handleGetURLEvent(const QString& url);
    bool openFile(const QString& path);
    bool applicationShouldHandleReopen();
    void applicationWillBecomeActive();
    void applicationDidResignActive();
    void machineWillSleep();
    void machineDidWake();
    void displayDidSleep();
    void displayDidWake();
    void applicationWillTerminate();

    AMonitorNotAResponder* monitor() const { return m_kblistener.get(); }

private:
    PhoneEngine& m_hub;
    ISleepWakeSource* m_sleepWake;
    std::unique_ptr<AMonitorNotAResponder> m_kblistener;
    bool m_terminated = false;
};
