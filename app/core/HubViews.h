// The messages the hub sends to the windows and views held in its slots. Every operation has an empty
// default, so a window implements only what it receives. A data argument that is null tells the receiver that
// the connection to the PBX is gone. Main thread only.
#pragma once

#include "app/core/HubNeighbours.h"

#include <QString>
#include <QVariant>

class QKeyEvent;
class QWidget;

// Any window or view held in a hub slot.
class IHubView {
public:
    virtual ~IHubView() = default;

    // The window that shows this view (the window itself for a window); used to activate and redraw it.
    virtual QWidget* hubWindow() { return nullptr; }
    virtual void closeWindow() {}
    virtual void onColorSchemeChanged() {}
    // The in-call panel: a line's recording state changed.
    virtual void onRecordChanged() {}

    // Window-specific hand-overs of the switchTo operations.
    virtual void switchToTab(int) {}
    virtual void setTab(int) {}
    virtual void updateWM(const QVariant&) {}
    virtual void setContact(const QVariant&) {}
    virtual void setCallOnClose(bool) {}
    virtual void onUpdates() {}
    virtual void onAboutInfo(const QVariant&) {}
    virtual void onProvisioningProfileInstalled(const QVariant&) {}
    virtual void onDownloadedProfileInstalled(const QVariant&) {}

    virtual void onTimer() {}
    virtual void onConnectionLost() {}
    virtual void onMissedCall() {}
    virtual void onNewChatsChanged() {}
    virtual void onAbandonedQueueCall() {}
    virtual void onGotBLFs(const QVariant&) {}
    virtual void onQKGotBridges2(const QVariant&) {}
    virtual void onQKGotConferences(const QVariant&) {}
    virtual void onCallHistoryChanged(const QVariant&) {}
    virtual void onQueueCallHistoryChanged(const QVariant&) {}
    virtual void onQKGotFullVoicemails(const QVariant&) {}
    virtual void onQKGotRecordings(const QVariant&) {}
    virtual void onQKGotFullContacts(const QVariant&) {}
    virtual void onQKGotActiveCalls(const QVariant&) {}
    virtual void onQKGotQueueCalls2(const QVariant&) {}
    virtual void onQueuesStats(const QVariant&) {}
    virtual void onQKGotChats(const QVariant&) {}
    virtual void onGotGreetings(const QVariant&) {}
    // The forwarding-profile manager's notices: the profile (or its custom parameters) the display passes on,
    // null when the connection is lost; the forwarding rules view reloads the profiles.
    virtual void onQKGotFwProfile(const QVariant&) {}
    virtual void onQKGotFwCustomParams(const QVariant&) {}
    virtual void onQKReloadProfiles() {}
    virtual void onQKCurrentProfileOverrideChanged() {}
};

// The main window's content view (PhoneMainView).
class IMainView : public IHubView {
public:
    virtual void startupShowKeyboard(bool /*show*/, bool /*animated*/) {}
    virtual void startupToggleKeyboard() {}
    virtual void startupCreatePresenceView() {}
    virtual void startupCreateContactsView() {}
    virtual void startupCreateRecentsView(int) {}
    virtual void startupCreateVoicemailsView() {}
    virtual void startupCreateChatsView() {}
    virtual void startupCreateRecordingsView() {}
    virtual void startupCreateScheduledConferencesView(bool) {}
    virtual void startupCheckScheduledConferencesView() {}
    virtual void showCompactStatus() {}
    virtual void onQKAccountNameChanged() {}
    virtual void promptNewAccount() {}
    // What the lines, the accounts manager and the update checker send through the main-view slot.
    virtual void onAccountRegStateChanged() {}
    virtual void switchToCallKeyboard(bool /*animated*/) {}
    virtual void switchToCallKeypad(bool /*animated*/) {}
    virtual void onDisplaySpeakerSettings() {}
    virtual void onUpdateAvailable(const QVariantMap& /*info*/) {}
    // The offered update was kept at `path` (never opened), or its download failed (the offer is void).
    virtual void onUpdateDownloaded(const QString& /*path*/) {}
    virtual void onUpdateFailed() {}
};

// The display panel (the GenericDisplay operations).
class IGenericDisplay : public IHubView {
public:
    virtual void gdMakeFirstResponder(bool) {}
    virtual void gdOnTimer() {}
    virtual void gdOnQKConnectionStatusChanged(const QString& /*status*/, bool /*error*/, bool /*active*/) {}
    // A short notice of what the user asked for or of what failed, shown in the status line for a few
    // seconds whatever the engine's state.
    virtual void gdShowNotice(const QString& /*text*/) {}
    virtual void gdOnMissedCall() {}
    virtual void gdOnAbandonedQueueCall() {}
    virtual void gdOnQKQueueStatusChanged() {}
    virtual void gdOnQueueMemberStatusChanged() {}
    virtual void gdOnQKVoicemailsChanged() {}
    virtual void gdOnABPickedContact(const DialPick& /*pick*/, double /*delay*/) {}
    virtual void gdOnPasteFromHotkey() {}
    virtual void gdOnBackgroundImageChanged() {}
    // A number handed over by a desktop link: shown in the dial field, never dialled without the user.
    virtual void gdOnOutsideNumber(const QString&) {}
    // The dial pad's hand-overs: a key button clicked (its digit), and a typed key no button took.
    virtual void gdOnClickKey(const QString& /*digit*/) {}
    virtual void gdOnKeyPressed(const QKeyEvent& /*event*/) {}
};
