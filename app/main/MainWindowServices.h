// What the main window asks of the program beyond the hub (MainViewDeps.h), over the application's objects:
// the tones it starts and stops as the current line changes (sound manager and line side), and the
// accounts, API-session and forwarding-profile services of its menus and alerts. Made by AppServices;
// main thread only.
#pragma once

#include <functional>

#include "app/mainwindow/MainViewDeps.h"

class QKConnector;
class QKSession;
class SIPAccountsManager;
class SIPSoundTones;
class UiLine;

class AppWindowTones : public IWindowTones {
public:
    // `find` turns the window's line into the program's adapter (nullptr when unknown).
    AppWindowTones(SIPSoundTones& tones, std::function<UiLine*(IUiLine*)> find)
        : m_tones(tones), m_find(std::move(find)) {}

    void ringingStop() override;
    void callingStart() override;
    void callingStop() override;
    void dialtoneStop() override;
    void intercomStop() override;
    void busyStop() override;
    void stopITunes() override;
    void startRinging(IUiLine* line) override;
    void startTweeting() override;
    bool canPlayCalling(IUiLine* line) const override;

private:
    SIPSoundTones& m_tones;
    std::function<UiLine*(IUiLine*)> m_find;
};

class AppMainViewServices : public IMainViewServices {
public:
    AppMainViewServices(SIPAccountsManager& accounts, QKConnector& connector)
        : m_accounts(accounts), m_connector(connector) {}

    bool patchAccountsMenu(QAction* item) override;
    int sessionNumber() const override;
    bool requestWelcomeEmail() override;
    int conferencePartnersCount() const override;
    void setHasUpdates(bool has, const QString& fileName) override;
    bool currentProfileOverride() const override;
    void getMyProfile() override;
    // The chat windows' item is always enabled; its submenu lists the open chat windows.
    bool chatMenuEnabled() const override;
    void patchChatMenu(QAction* item) override;

private:
    QKSession* session() const;

    SIPAccountsManager& m_accounts;
    QKConnector& m_connector;
};
