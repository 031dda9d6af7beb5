// QorPhone's entry point: one process per user and data folder (a later launch hands its links and files to
// the running one and exits), then the hub, the desktop services, the application's services around the hub
// (AppServices) and the application delegate.
#include "app/core/AppDelegate.h"
#include "app/core/CoreLog.h"
#include "app/core/HubWindows.h"
#include "app/core/ModalWindow.h"
#include "app/core/NSPhoneApplication.h"
#include "app/core/PersistLayout.h"
#include "app/core/PhoneEngine.h"
#include "app/core/QtMainLoop.h"
#include "app/core/SIPNetworkManager.h"
#include "app/core/StartupTrace.h"
#include "app/core/ToolsDurations.h"
#include "app/core/TranslationManager.h"
#include "app/kelvo/QKHttpChannel.h"
#include "app/main/AppServices.h"
#include "app/main/AppViews.h"
#include "app/main/HubApiFacade.h"
#include "app/main/QuitSignals.h"
#include "app/main/UiProbe.h"
#include "app/mainwindow/CompactDisplayView.h"
#include "app/mainwindow/PhoneMainView.h"
#include "app/mainwindow/PhoneMainWindow.h"
#include "app/platform/LogindKeepAwake.h"
#include "app/platform/LogindSleepWake.h"
#include "app/platform/ProcessLauncher.h"
#include "app/platform/RealtimeService.h"
#include "app/platform/SingleInstance.h"
#include "app/platform/TrayBusyIndicator.h"
#include "app/platform/X11HotKey.h"
#include "app/platform/X11IdleTime.h"

#include <QClipboard>

int main(int argc, char** argv) {
    startup::mark("main");
    // Qt's own messages become bounded lines of the system log like ours.
    corelog::installQtMessageHandler();
    NSPhoneApplication app(argc, argv);
    startup::mark("application");
    const QStringList args = QCoreApplication::arguments().mid(1);
    SingleInstance instance(SingleInstance::defaultName());
    if (!instance.claim(args))
        return 0;
    startup::mark("single instance");

    QtMainLoop loop;
    MainLoop::setInstance(&loop);
    // Before any call: a media clock refused a real-time priority asks the desktop's service for one.
    RealtimeService realtime;
    realtime.install();
    PhoneEngine hub;
    // The hub's own loop: its destructor still makes timers after the global loop is uninstalled.
    hub.m_loop = &loop;
    // The running program itself, whatever name or path started it.
    hub.setExePath(QCoreApplication::applicationFilePath());
    // Before anything is built: the lines and the accounts keep texts translated at their construction.
    tools::setTranslator([&hub](const QString& key) {
        return hub.m_translationManager ? hub.m_translationManager->translate(key) : key;
    });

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
    hub.init();
    startup::mark("hub");
    // Sound, accounts, the API session and the lines, around the hub.
    auto services = std::make_unique<AppServices>(hub);
    startup::mark("services");
    // The tab lists, chat windows and configuration windows.
    auto views = std::make_unique<AppViews>(*services);
    startup::mark("views");
    // The display panel goes into the main window, which the main view then owns; the window's Quit ends the
    // program, its first showing is the hub's first show.
    auto* display = new CompactDisplayView;
    services->wireDisplay(*display);
    std::unique_ptr<PhoneMainWindow> window(services->makeMainWindow(*display));
    startup::mark("main window built");
    if (PhoneMainView* view = window->phoneView()) {
        view->onFirstShown = [first = std::move(view->onFirstShown)] {
            startup::mark("first drawing");
            if (first)
                first();
            startup::mark("first shown");
        };
    }

    // The window framework and the network monitor, reached by the hub through its interfaces.
    PersistLayout layout(hub.m_strDataFolder);
    PersistLayout::setCurrent(&layout);
    HubWindows windows(hub);
    OpenedWindowsManager openedWindows(windows, layout);
    ModalWindow::setOpenedWindowsManager(&openedWindows);
    SIPNetworkManager network;
    network.onNetworkChanged = [&hub] { hub.onNetworkChanged(); };
    hub.m_layout = &layout;
    hub.m_windowOpener = &windows;
    hub.m_openedWindows = &openedWindows;
    hub.m_networkManager = &network;

    AppDelegate delegate(hub, &idle, &sleepWake);
    instance.onArguments = [&delegate](const QStringList& later) { delegate.handleArguments(later); };
    startup::mark("delegate");
    window->show();
    startup::mark("main window shown");
    if (!args.isEmpty())
        delegate.handleArguments(args);
    // A signal quits as the menu's Quit does.
    QuitSignals quitSignals([&hub] { hub.quitApp(false); });
    // What the windows show, for the end-to-end tests (only when QORPHONE_UI_PROBE names a file).
    UiProbe::fromEnvironment(&app);

    const int result = app.exec();
    window.reset();
    hub.shutdown();
    views.reset();
    services.reset();
    // Qt's HTTP threads end before the application does.
    QKHttpChannel::releaseCommandManagers();
    hub.m_networkManager = nullptr;
    hub.m_openedWindows = nullptr;
    hub.m_windowOpener = nullptr;
    hub.m_layout = nullptr;
    ModalWindow::setOpenedWindowsManager(nullptr);
    PersistLayout::setCurrent(nullptr);
    MainLoop::setInstance(nullptr);
    corelog::flush();
    return result;
}
