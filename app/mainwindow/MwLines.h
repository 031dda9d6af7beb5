// What the main window's controls need of the lines and the line manager (app/lines), kept small so that the
// controls build and test on their own: the real classes implement these, tests use recording fakes.
// Main thread only.
#pragma once

#include <QString>

class LineButton;

// One user-interface line (PhoneLine) as its button sees it.
class IUiLine {
public:
    virtual ~IUiLine() = default;
    virtual int lineIndex() const = 0;
    virtual bool canOpenLine() const = 0;
    // Who the call is with, for tooltips.
    virtual QString getCallTooltip() const = 0;
    // The line is the current one (m_bCurrent2).
    virtual bool isCurrentLine() const = 0;
    // The button that shows the line; nullptr unbinds it.
    virtual void setButton(LineButton* button) = 0;
};

// The line manager (PhoneLineManager) as the line row sees it.
class IUiLineManager {
public:
    virtual ~IUiLineManager() = default;
    virtual void switchToLine(IUiLine* line, bool answer) = 0;
};
