// What the main view, the main window and the line side ask of the display panel beyond the hub's messages
// (IGenericDisplay): placing it, handing its state over to another display, and the line and engine reports.
// The display panel (CompactDisplayView) implements it; tests of the main view use a recording fake.
// Main thread only.
#pragma once

#include "app/core/HubViews.h"

#include <QString>
#include <optional>

class IUiLine;
class QWidget;

// The visible state of one label, carried from one display to the next.
struct TextFieldState {
    QString text;
    QString placeholder;
    bool hidden = true;
};

class IDisplayPanel : public IGenericDisplay {
public:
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
    virtual void gdOnQKGotFwProfile() = 0;
    virtual void gdOnQKGotFwCustomParams() = 0;
    // The number shown on a line of the conference (nullopt when none), and the conference's refresh.
    virtual std::optional<QString> gdGetLineDisplayedNumber(int lineIndex) const = 0;
    virtual void gdOnConferenceRefresh() = 0;
};
