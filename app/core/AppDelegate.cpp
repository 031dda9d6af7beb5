/*
 * Connects the Qt application, the sleep and wake source and the hot key to the hub and the idle
 * monitor. The constructor starts the hub and wires the callbacks, and launch arguments come in
 * through handleArguments. On termination the sleep callbacks and the monitor go before the hub is
 * told, which is why the methods that use the monitor test it for null.
 */
#include "app/core/AppDelegate.h"

#include "app/core/AMonitorNotAResponder.h"
#include "app/core/CoreLog.h"
#include "app/core/Desktop.h"
#include "app/core/PhoneEngine.h"
#include "app/core/Tools.h"

#include <QFileInfo>
#include <QGuiApplication>

AppDelegate::AppDelegate(PhoneEngine& hub, IUserActivitySource* activity, ISleepWakeSource* sleepWake)
    : m_hub(hub), m_sleepWake(sleepWake) {
    m_kblistener = std::make_unique<AMonitorNotAResponder>(hub, activity);
    m_hub.onApplicationDidStart();
    // The handler is set before installHotKey, so the first press already finds it.
    if (m_hub.m_hotKey)
        m_hub.m_hotKey->onPressed = [this] { m_hub.appCopySel(); };
    m_hub.installHotKey();
    if (m_sleepWake) {
        m_sleepWake->onWillSleep = [this] { machineWillSleep(); };
        m_sleepWake->onDidWake = [this] { machineDidWake(); };
        m_sleepWake->onScreensSleep = [this](bool asleep) { asleep ? displayDidSleep() : displayDidWake(); };
    }
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        // Any state but ApplicationActive, hidden and suspended included, counts as resigning.
        connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive)
                applicationWillBecomeActive();
            else
                applicationDidResignActive();
        });
    }
    if (QCoreApplication::instance())
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this,
                &AppDelegate::applicationWillTerminate);
}

AppDelegate::~AppDelegate() {
    // The callbacks capture this and their holders are not owned here, so they are cleared before
    // the object goes.
    if (m_sleepWake) {
        m_sleepWake->onWillSleep = nullptr;
        m_sleepWake->onDidWake = nullptr;
        m_sleepWake->onScreensSleep = nullptr;
    }
    if (m_hub.m_hotKey)
        m_hub.m_hotKey->onPressed = nullptr;
}

void AppDelegate::handleArguments(const QStringList& args) {
    if (args.isEmpty()) {
        applicationShouldHandleReopen();
        return;
    }
    for (const QString& arg : args) {
        if (tools::isDialLink(arg)) {
            handleGetURLEvent(arg);
            continue;
        }
        // Links were taken out above, so what remains must name an existing file. A directory or a
        // missing path is only logged, without its text.
        const QString path = tools::launchArgumentPath(arg);
        if (!path.isEmpty() && QFileInfo(path).isFile())
            openFile(QFileInfo(path).absoluteFilePath());
        else
            corelog::write(QStringLiteral("APP: launch argument ignored"));
    }
}

void AppDelegate::handleGetURLEvent(const QString& url) {
    const QString number = tools::stringFromLink(url);
    if (tools::stringIsValid(number))
        m_hub.onAppGotURLNumber(number);
}

bool AppDelegate::openFile(const QString& path) {
    if (m_hub.m_openedWindows)
        m_hub.m_openedWindows->onAppReceivedDocument();
    m_hub.onAppGotFile(path);
    return true;
}

bool AppDelegate::applicationShouldHandleReopen() {
    // A reopen counts as activity even when there is no main view to switch to.
    if (m_kblistener)
        m_kblistener->onAppActive(true);
    if (m_hub.m_mainView) {
        m_hub.switchToPhoneView();
        if (m_hub.shouldShowUpdateDialog())
            m_hub.switchToUpdatesWindow();
    }
    return true;
}

void AppDelegate::applicationWillBecomeActive() {
    if (m_kblistener)
        m_kblistener->onAppActive(true);
    if (m_hub.m_mainView)
        m_hub.switchToPhoneView();
}

void AppDelegate::applicationDidResignActive() {
    if (m_kblistener)
        m_kblistener->onAppActive(false);
}

void AppDelegate::machineWillSleep() {
    // The hub's handler has to return before the source hears sleepHandled.
    m_hub.onAppWillSleep();
    if (m_sleepWake)
        m_sleepWake->sleepHandled();
}

void AppDelegate::machineDidWake() {
    m_hub.onAppDidWake();
}

void AppDelegate::displayDidSleep() {
    if (m_kblistener)
        m_kblistener->onComputerIdle(true);
}

void AppDelegate::displayDidWake() {
    if (m_kblistener)
        m_kblistener->onComputerIdle(false);
}

void AppDelegate::applicationWillTerminate() {
    // The work is done once, even if this is called directly and again through aboutToQuit.
    if (m_terminated)
        return;
    m_terminated = true;
    m_hub.uninstallHotKey();
    if (m_sleepWake) {
        m_sleepWake->onWillSleep = nullptr;
        m_sleepWake->onDidWake = nullptr;
        m_sleepWake->onScreensSleep = nullptr;
    }
    // Destroying the monitor removes its event filter, so Ctrl+W and Ctrl+Tab no longer call the
    // hub while it shuts down.
    m_kblistener.reset();
    m_hub.onApplicationWillTerminate();
    corelog::write(QStringLiteral("APP: application will terminate"));
}
