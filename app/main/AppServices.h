// The running application's assembly: builds the services around the hub (sound over PulseAudio, the
// accounts manager with its host and the password store, the API connector with the hub's facade, the redial
// list, the engine bridge and the line manager the hub asks for at first show) and fills their environments
// with the hub and with each other. main() creates it after PhoneEngine::init and before the application
// delegate, and destroys it after PhoneEngine::shutdown. Main thread only.
//
// Window-side news (the main window, its main view and the display panel) goes through the hub's slots: a
// slot that is empty simply drops it, so the program runs, registers and calls before any window exists.
#pragma once

#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

class ApiAccounts;
class ApiSessionAdapter;
class AppModelServices;
class AppViewSlots;
class HubAccountsHost;
class HubApiFacade;
class HubFwProfiles;
class IAudioSystem;
class ISecretStore;
class LastDials;
class MprisMusicPlayers;
class OldSipAccount;
class PhoneEngine;
class PhoneLine;
class PhoneLineManager;
class PhoneLineView;
struct LineManagerEnv;
class PulseTonePlayerFactory;
class QKConnector;
class SIPAccountsManager;
class SIPSoundManager;
class SIPSoundTones;
class VCESipEngine;
class AppMainViewServices;
class AppWindowTones;
class CompactDisplayView;
class PhoneMainWindow;
class FwProfileManager;
class IDisplayPanel;
class ITabFactory;
class IUiAudio;
class IUiConferenceSession;
class IUiLine;
class IUiLineManager;
class UiAudio;
class UiConferenceSession;
class UiLine;
class UiLineManager;

class AppServices {
public:
    explicit AppServices(PhoneEngine& hub);
    ~AppServices();
    AppServices(const AppServices&) = delete;
    AppServices& operator=(const AppServices&) = delete;

    // The engine bridge and the line manager exist from the hub's first show on (nullptr before).
    VCESipEngine* engineBridge() const;
    PhoneLineManager* lineManager() const;
    OldSipAccount& accountFacade() const { return *m_account; }
    SIPAccountsManager& accounts() const { return *m_accounts; }
    SIPSoundManager& sound() const { return *m_sound; }
    SIPSoundTones& tones() const { return *m_tones; }
    QKConnector& connector() const { return *m_connector; }
    LastDials& lastDials() const { return *m_lastDials; }
    PhoneEngine& hub() const { return m_hub; }
    HubApiFacade& apiFacade() const { return *m_apiFacade; }
    // The tab lists the main window's container asks for (set before makeMainWindow).
    void setTabFactory(ITabFactory* tabs) { m_tabs = tabs; }
    // Told after the main window when the sound manager's devices changed (the tabs' players).
    std::function<void()> audioDeviceChangedForViews;

    // The lines as the main window's controls see them (from the hub's first show on; nullptr before).
    UiLine* uiLine(const PhoneLine* line) const;
    UiLine* uiLine(const IUiLine* line) const;
    IUiLineManager* uiLineManager() const;
    IUiAudio& uiAudio() const;
    IUiConferenceSession& uiConference() const;
    // What the line manager and its lines are given of the hub, the windows, the sound and the session.
    LineManagerEnv lineManagerEnv();
    // Gives the display panel the lines, the tones and the redial list (whoever builds it calls this).
    void wireDisplay(CompactDisplayView& display) const;
    // The main window around the display panel, wired to the lines, tones, accounts and API session; the line
    // side's news goes to it from then on. The caller owns the window.
    PhoneMainWindow* makeMainWindow(CompactDisplayView& display);

private:
    void installSecrets();
    void wireSound();
    void wireAccounts();
    void wireApi();
    // AppLines.cpp: the account facade and the two factories the hub calls at first show.
    void wireLines();
    std::unique_ptr<VCESipEngine> makeEngineBridge();
    std::unique_ptr<PhoneLineManager> makeLineManager(int lines);
    // Each button of the line row to its line and the row to the line manager: run for the row in the hub's
    // slot when the lines are made, and for every row made after them.
    void bindLineRow(PhoneLineView& row) const;
    // The display panel in the hub's slot, when it is one.
    IDisplayPanel* display() const;
    // The main view's onAccountRegStateChanged, or the display's line status without a main window.
    void accountRegStateChanged();

    PhoneEngine& m_hub;
    std::unique_ptr<ISecretStore> m_secrets;
    std::unique_ptr<IAudioSystem> m_audio;
    std::unique_ptr<PulseTonePlayerFactory> m_toneFactory;
    std::unique_ptr<MprisMusicPlayers> m_music;
    std::unique_ptr<SIPSoundTones> m_tones;
    std::unique_ptr<SIPSoundManager> m_sound;
    std::unique_ptr<HubAccountsHost> m_accountsHost;
    std::unique_ptr<SIPAccountsManager> m_accounts;
    std::unique_ptr<ApiAccounts> m_apiAccounts;
    std::unique_ptr<FwProfileManager> m_fwProfiles;
    std::unique_ptr<HubFwProfiles> m_hubFwProfiles;
    std::unique_ptr<QKConnector> m_connector;
    std::unique_ptr<HubApiFacade> m_apiFacade;
    std::unique_ptr<AppViewSlots> m_viewSlots;
    std::unique_ptr<AppModelServices> m_modelServices;
    std::unique_ptr<LastDials> m_lastDials;
    std::unique_ptr<OldSipAccount> m_account;
    std::vector<std::unique_ptr<UiLine>> m_uiLines;
    std::unique_ptr<UiLineManager> m_uiLineManager;
    std::unique_ptr<UiAudio> m_uiAudio;
    std::unique_ptr<UiConferenceSession> m_uiConference;
    std::unique_ptr<AppWindowTones> m_windowTones;
    std::unique_ptr<AppMainViewServices> m_mainViewServices;
    QPointer<PhoneMainWindow> m_mainWindow;
    ITabFactory* m_tabs = nullptr;
};
