// The program's windows beyond the main window: the tab lists the main view's container asks for (the tabs
// library's lists and the chats tab, fed by the session's events), the chat window manager the hub and the
// API session reach, the configuration windows with their session and sound devices, and the switchboard's
// services. Built once after AppServices, destroyed before it; it hands itself to AppServices as the tab
// factory and the receiver of the session's and the sound devices' news. Main thread only.
#pragma once

#include "app/kelvo/QKHub.h"
#include "app/mainwindow/MainViewDeps.h"

#include <memory>

class AppServices;
class AppSwitchboardServices;
class ChatWndManager;
class EngineTabHub;
class HubChatEnv;
class QKTabSession;
class SIPSoundDevices;
class SoundTonesFilePlayer;
struct TabDeps;

class AppViews : public ITabFactory {
public:
    explicit AppViews(AppServices& services);
    ~AppViews() override;
    AppViews(const AppViews&) = delete;
    AppViews& operator=(const AppViews&) = delete;

    bool hasTab(const QString& name) const override;
    StartupView* createTab(const QString& name) override;

    // The API session's news for the windows that are not in a hub slot (switchboard panels, chat windows)
    // and for the open tab lists.
    void onViewEvent(QKViewEvent event);
    // The sound manager's speaker changed: the tabs' players are made anew.
    void onAudioDeviceChanged();

    // The hub-facing pieces it fills, for the assembly's checks.
    EngineTabHub& tabHub() const { return *m_tabHub; }
    TabDeps& tabDeps() const { return *m_tabDeps; }
    HubChatEnv& chatEnv() const { return *m_chatEnv; }

private:
    AppServices& m_services;
    std::unique_ptr<QKTabSession> m_tabSession;
    std::unique_ptr<EngineTabHub> m_tabHub;
    std::unique_ptr<SoundTonesFilePlayer> m_player;
    std::unique_ptr<TabDeps> m_tabDeps;
    std::unique_ptr<HubChatEnv> m_chatEnv;
    std::unique_ptr<ChatWndManager> m_chats;
    std::unique_ptr<SIPSoundDevices> m_soundDevices;
    std::unique_ptr<AppSwitchboardServices> m_switchboard;
};
