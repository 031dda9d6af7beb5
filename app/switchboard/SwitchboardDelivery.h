// Routes the API session's view events to the switchboard panels in the hub's slots: the application's QKHub
// calls these from notifyView, isViewOpen, onQKActiveCallCmdFailed and onQKToggleQueueStatusFailed. Main
// thread only.
#pragma once

#include "app/kelvo/QKHub.h"

namespace switchboard {

// Delivers the event to the open panels it concerns; false when it concerns none of them.
bool deliver(QKViewEvent event);
// Whether a panel for this view is open (ActiveCallsPanel, BusyLampPanel).
bool isPanelOpen(QKView view);
// The hub's switchboard entries were rebuilt (or emptied at the session's end): to the settings window.
bool isSettingsWindowOpen();
void deliverBridgesChanged();
// The busy-lamp text, to the busy-lamp panel.
void deliverBLFs(const QString& text);
// A refused drop or barge-in, to the active-calls panel (`fromActiveCalls`) or the queues panel.
void deliverCmdFailed(bool fromActiveCalls, const QString& error, const QString& op);
// A refused queue log-in or log-out, to the queues panel.
void deliverToggleQueueFailed(const QString& error, const QString& op);

}  // namespace switchboard
