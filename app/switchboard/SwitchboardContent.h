// The base of the switchboard's layouts and panels: hooks the window and the layouts send (created, about to
// be taken out, live resize, main-window state), and what the session's updates reach a panel through.
// Every hook is empty here.
//
// Main thread only; a panel is a child widget of its layout's host pane.
#pragma once

#include "app/core/HubViews.h"

#include <QString>
#include <QWidget>

class SwitchboardContent : public QWidget, public IHubView {
    Q_OBJECT
public:
    explicit SwitchboardContent(QWidget* parent = nullptr) : QWidget(parent) {}

    // Sent right after the view was added to its host; `persistName` names a panel's stored layout.
    virtual void willCreate(const QString& persistName) { (void)persistName; }
    // Sent when the view is taken out, before it is released.
    virtual void willDestroy() {}
    virtual void onWindowBeginResize() {}
    virtual void onWindowEndResize() {}
    virtual void onWindowBecameMain() {}
    virtual void onWindowResignMain() {}
    // The session's phonebook changed.
    virtual void onContactsChanged() {}
    // "kSwitchboardSettingsChanged".
    virtual void onSwitchboardSettingsChanged() {}

    QWidget* hubWindow() override { return window(); }
};

namespace switchboard {

inline const QString kSwitchboardSettingsChanged = QStringLiteral("kSwitchboardSettingsChanged");

// A valid data argument of the hub's feeds: "read the current session's live list". An invalid QVariant is
// nil (the session ended).
inline QVariant sessionData() {
    return QVariant(true);
}

}  // namespace switchboard
