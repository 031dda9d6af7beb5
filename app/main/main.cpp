// QorPhone's entry point: one process per user and data folder (a later launch hands its links and files to
// the running one and exits), then the hub, the desktop services and the application delegate.
#include "app/core/AppDelegate.h"
#include "app/core/NSPhoneApplication.h"
#include "app/core/PhoneEngine.h"
#include "app/core/QtMainLoop.h"
#include "app/platform/LogindKeepAwake.h"
#include "app/platform/LogindSleepWake.h"
#include "app/platform/ProcessLauncher.h"
#include "app/platform/SingleInstance.h"
#include "app/platform/TrayBusyIndicator.h"
#include "app/platform/X11HotKey.h"
#include "app/platform/X11IdleTime.h"

#include <QClipboard>

int main(int argc, char** argv) {
    NSPhoneApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments().mid(1);
    SingleInstance instance(SingleInstance::defaultName());
    if (!instance.claim(args))
        return 0;

    QtMainLoop loop;
    MainLoop::setInstance(&loop);
    PhoneEngine hub;
    // The running program itself, whatever name or path started it.
    hub.setExePath(QCoreApplication::applicationFilePath());

    ProcessLauncher launcher;
    TrayBusyIndicator busy;
    LogindKeepAwake keepAwake;
    X11HotKey hotKey;
    X11IdleTime idle;
    LogindSleepWake sleepWake;
    hub.m_launcher = &launcher;
    hub.m_busyIndicator = &busy;
    hub.m_systemActivity = &keepAwake;
    hub.m_hotKey = &hotKey;
    hub.setClipboardText = [](const QString& text) { QGuiApplication::clipboard()->setText(text); };
    // A downloaded update is never opened by itself; hub.openFile stays unset.
    hub.closeMainWindow = [&hub] {
        hub.onAppWillTerminate();
        QCoreApplication::quit();
    };
    hub.init();

    AppDelegate delegate(hub, &idle, &sleepWake);
    instance.onArguments = [&delegate](const QStringList& later) { delegate.handleArguments(later); };
    // Until the main window exists, its first showing is now.
    hub.onApplicationFirstShown();
    if (!args.isEmpty())
        delegate.handleArguments(args);

    const int result = app.exec();
    hub.shutdown();
    MainLoop::setInstance(nullptr);
    return result;
}
