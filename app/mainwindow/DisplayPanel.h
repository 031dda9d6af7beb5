// What the main view, the main window and the line side ask of the display panel beyond the hub's messages
// (IGenericDisplay): placing it, handing its state over to another display, and the line and engine reports.
// The display panel (CompactDisplayView) implements it; tests of the main view use a recording fake.
// Main thread only.
#pragma once

#include "app/core/HubViews.h"

#include <QString>
#include <QVariantList>
#include <optional>

class IUiLine;
class QWidget;

// The visible state of one label, carried from one display to the next.
struct TextFieldState {
    QString text;
    QString placeholder;
    bool hidden = true;
};

// What the display asks of the main view (PhoneMainView) and its dial-pad container. Every operation has an
// empty default, so a host implements only what it offers. The search matches are the contacts' SearchMatch
// rows, each in a QVariant.
class IDisplayHost {
public:
    virtual ~IDisplayHost() = default;
    virtual void showCompactSearch(const QString& /*text*/, const QVariantList& /*matches*/) {}
    virtual void compactSearchWantClose() {}
    // Closes the status pop-up (over the display's rows) a moment later.
    virtual void compactStatusWantClose() {}
    virtual void onDisplayNumberChanged(bool /*empty*/, bool /*known*/) {}
    virtual void startupFocusSearchBar() {}
    virtual void startupClearSearchBar() {}
    // The dial-pad container's enableDisplay: a line is in a call the display shows.
    virtual void enableDisplay(bool /*enabled*/) {}
    // Opens the settings window on its audio tab.
    virtual void onDisplaySpeakerSettings() {}
    // Opens the user manual at this anchor ("#installing"), as the main menu's Help items do.
    virtual void onDisplayHelp(const QString& /*anchor*/) {}
};

class IDisplayPanel : public IGenericDisplay {
public:
    // The main view that holds the display; nullptr detaches it.
    virtual void setDisplayHost(IDisplayHost* /*host*/) {}

    // The width of the search pop-up: the number placeholder's container plus 4.
    virtual double gdGetCompactSearchWidth() const = 0;
    virtual void gdOnBLFShown() = 0;

    virtual IUiLine* gdGetOwnerLine() const = 0;
    virtual void gdSetOwnerLine(IUiLine* line) = 0;
    // Moves the display into the parent and makes it the current display.
    virtual void gdMakeDisplay(QWidget* parent) = 0;
    virtual void gdRemoveDisplay() = 0;

    virtual TextFieldState gdStateGetAccountName() const = 0;
    // Ignores the state: the current account's name is read afresh.
    virtual void gdStateSetAccountName(const std::optional<TextFieldState>& state) = 0;
    virtual TextFieldState gdStateGetQKStatus() const = 0;
    virtual void gdStateSetQKStatus(const std::optional<TextFieldState>& state) = 0;
    virtual TextFieldState gdStateGetLineStatus() const = 0;
    virtual void gdStateSetLineStatus(const std::optional<TextFieldState>& state) = 0;

    virtual void gdOnQKStatusChanged(const QString& status) = 0;
    virtual void gdOnSIPEngineStopped(const QString& reason) = 0;
    virtual void gdOnSIPEngineStarted() = 0;
    virtual void gdOnLineOpenedByClick(const QString& number, IUiLine* line) = 0;
    virtual void gdRenderLineStatus() = 0;
    virtual void gdOnQKAccountNameChanged() = 0;
    virtual void gdOnTransferModeChanged() = 0;
    virtual void gdOnAudioDeviceChanged() = 0;
    virtual void gdOnSIPCurrentLineStateChanged(IUiLine* line) = 0;
    virtual void gdOnSIPBackgroundLineStateChanged(IUiLine* line) = 0;
    virtual void gdOnQKExtensionInfoChanged() = 0;
    virtual void gdOnAddNumberToNewContact() = 0;
    virtual void gdOnNewChatsChanged() = 0;
    // Without an argument: the connection to the PBX is lost and there is no profile.
    virtual void gdOnQKGotFwProfile() = 0;
    virtual void gdOnQKGotFwCustomParams() = 0;
    // The forwarding profile (the model's FwProfile, as std::shared_ptr<FwProfile>) the manager reports.
    virtual void gdOnQKGotFwProfile(const QVariant& /*profile*/) {}
    virtual void gdOnQKGotFwCustomParams(const QVariant& /*profile*/) {}
    // The number shown on a line of the conference (nullopt when none), and the conference's refresh.
    virtual std::optional<QString> gdGetLineDisplayedNumber(int lineIndex) const = 0;
    virtual void gdOnConferenceRefresh() = 0;
};
