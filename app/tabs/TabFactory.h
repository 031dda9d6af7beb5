// The one entry the main view's tab container uses: a configured tab list by its interface name
// ("StartupContactsView", "StartupPresenceView", "StartupRecentsView", "StartupVoicemailsView",
// "StartupRecordingsView", "StartupScheduledConferencesView", "StartupWebclientConferencesView"); nullptr for
// another name. The tab registers itself in its slots when the container adds it (onWindowWillFirstShow).
#pragma once

#include "app/mainwindow/StartupView.h"
#include "app/tabs/TabDeps.h"

#include <memory>

std::unique_ptr<StartupView> createTabList(const QString& name, TabDeps& deps);
