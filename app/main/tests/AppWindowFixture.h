// The program as main() puts it together over AppHubFixture, without the desktop stand-ins main() adds
// itself: the views, the display, the main window (not shown) and the window framework on the hub. The
// assembly tests that look at what the user sees derive from it.
#pragma once

#include <memory>

#include "app/core/HubWindows.h"
#include "app/core/ModalWindow.h"
#include "app/core/OpenedWindowsManager.h"
#include "app/core/PersistLayout.h"
#include "app/main/AppViews.h"
#include "app/main/tests/AppHubFixture.h"
#include "app/mainwindow/CompactDisplayView.h"
#include "app/mainwindow/PhoneMainWindow.h"

struct AppWindowFixture : AppHubFixture {
    AppWindowFixture() : layout(dir.path()), windows(hub), opened(windows, layout) {
        views = std::make_unique<AppViews>(*app);
        display = new CompactDisplayView;
        app->wireDisplay(*display);
        window.reset(app->makeMainWindow(*display));
        hub.m_layout = &layout;
        hub.m_windowOpener = &windows;
        hub.m_openedWindows = &opened;
        ModalWindow::setOpenedWindowsManager(&opened);
    }
    ~AppWindowFixture() override {
        window.reset();
        ModalWindow::setOpenedWindowsManager(nullptr);
        hub.m_openedWindows = nullptr;
        hub.m_windowOpener = nullptr;
        hub.m_layout = nullptr;
        views.reset();
    }

    PersistLayout layout;
    HubWindows windows;
    OpenedWindowsManager opened;
    std::unique_ptr<AppViews> views;
    std::unique_ptr<PhoneMainWindow> window;
    CompactDisplayView* display = nullptr;  // the main window's
};
