// What the main window and its main view need from the program beyond the hub: the tab lists by name, the
// tones the window starts and stops for the current line, and the few account, chat, session and desktop
// services of the menus, alerts and update notice. The program wires the real objects; tests use fakes.
// Every service has a harmless default, so a program that lacks one leaves its menu item disabled or its
// step skipped. Main thread only.
#pragma once

#include <QString>
#include <QUrl>

class IUiLine;
class QAction;
class StartupView;

// Builds the main window's tab lists by class name ("StartupPresenceView", "StartupContactsView", ...).
class ITabFactory {
public:
    virtual ~ITabFactory() = default;
    virtual bool hasTab(const QString& name) const = 0;
    // A new list, owned by the caller; nullptr when none is registered under the name.
    virtual StartupView* createTab(const QString& name) = 0;
};

// What a tab list may answer beyond StartupView: the main view's relays reach a list through it when the
// list implements it (dynamic_cast), and skip it otherwise.
class IStartupTab {
public:
    virtual ~IStartupTab() = default;
    virtual void setMissedEvent(int /*event*/) {}
    virtual void setShowAddParticipants() {}
    virtual void focusSearchBar() {}
    virtual void openSearchBar(const QString& /*text*/) {}
    virtual void clearSearchBar() {}
};

// The sound manager's tones and the line manager's ringing, as the main window drives them.
class IWindowTones {
public:
    virtual ~IWindowTones() = default;
    virtual void ringingStop() = 0;
    virtual void callingStart() = 0;
    virtual void callingStop() = 0;
    virtual void dialtoneStop() = 0;
    virtual void intercomStop() = 0;
    virtual void busyStop() = 0;
    // Pauses the desktop's music player (resumed by the sound manager later).
    virtual void stopITunes() = 0;
    virtual void startRinging(IUiLine* line) = 0;
    // The short alert of a background line.
    virtual void startTweeting() = 0;
    // Whether the line's calling tone may play (PhoneLine's m_bCanPlayCalling).
    virtual bool canPlayCalling(IUiLine* line) const = 0;
};

class IMainViewServices {
public:
    virtual ~IMainViewServices() = default;

    // ---- Accounts manager ----
    // Fills the accounts item's submenu; answers whether the item is enabled.
    virtual bool patchAccountsMenu(QAction* /*item*/) { return false; }

    // ---- Forwarding profiles ----
    // Pushes the user's current profile to the display again.
    virtual void getMyProfile() {}

    // ---- Chat windows ----
    virtual bool chatMenuEnabled() const { return false; }
    virtual void patchChatMenu(QAction* /*item*/) {}

    // ---- API session ----
    // The session's number, -1 without a session.
    virtual int sessionNumber() const { return -1; }
    virtual bool requestWelcomeEmail() { return false; }
    virtual int conferencePartnersCount() const { return 0; }
    virtual void setHasUpdates(bool /*has*/, const QString& /*fileName*/) {}
    // The user's own extension record says the selected profile overrides the scheduled one.
    virtual bool currentProfileOverride() const { return false; }

    // ---- Desktop ----
    virtual void setBadgeLabel(const QString& /*text*/) {}
    // Opens the address in the default browser; only http and https reach it. False when it was not opened
    // (no browser, or another scheme).
    virtual bool openUrl(const QUrl& url);
    // The online user manual's base address (a setting); the help items open paths under it.
    virtual QString helpBaseUrl() const { return QStringLiteral("https://docs.qorphone.invalid/"); }
};
