/*
 * Builds the program's services, connects them to the phone hub and takes them apart again. The
 * order of construction matters: the password store is installed before the accounts manager is
 * made, the API side needs that manager, and the model services come after the hub's API facade is
 * installed. Callbacks look up the engine bridge and line manager when they run, since both appear
 * only at the hub's first show. The destructor first removes the lines and engine, then clears the
 * hub's and the global pointers before freeing what they point to.
 */
#include "app/main/AppServices.h"

#include <QDBusConnection>

#include "app/accounts/AccountsWindow.h"
#include "app/accounts/HubAccountsHost.h"
#include "app/accounts/SIPAccountProfile.h"
#include "app/accounts/SIPAccountsManager.h"
#include "app/accounts/SecretStore.h"
#include "app/core/CoreLog.h"
#include "app/core/PhoneEngine.h"
#include "app/core/Preferences.h"
#include "app/kelvo/QKAccounts.h"
#include "app/kelvo/QKConnector.h"
#include "app/kelvo/QKSession.h"
#include "app/lines/OldSipAccount.h"
#include "app/lines/PhoneLineManager.h"
#include "app/lines/SIPSoundManager.h"
#include "app/lines/SIPSoundTones.h"
#include "app/lines/VCECall.h"
#include "app/lines/VCESipEngine.h"
#include "app/main/ApiAccounts.h"
#include "app/main/AppModelServices.h"
#include "app/main/AppViewSlots.h"
#include "app/main/HubApiFacade.h"
#include "app/main/HubFwProfiles.h"
#include "app/main/MainWindowServices.h"
#include "app/main/UiLines.h"
#include "app/mainwindow/DisplayPanel.h"
#include "app/mainwindow/LastDials.h"
#include "app/mainwindow/PhoneLineView.h"
#include "app/mainwindow/PhoneMainView.h"
#include "app/mainwindow/PhoneMainWindow.h"
#include "app/model/FwProfileManager.h"
#include "app/platform/MprisMusicPlayers.h"
#include "app/platform/PulseAudioSystem.h"
#include "app/platform/PulseTonePlayer.h"
#include "app/switchboard/SwitchboardWindow.h"
#include "engine/SipEngine.h"

AppServices::AppServices(PhoneEngine& hub) : m_hub(hub) {
    // Where SIP listens: the host's default source address, or the one the environment names (tests and
    // benchmarks keep all traffic on loopback this way).
    const QString bind = qEnvironmentVariable("QORPHONE_SIP_BIND");
    if (!bind.isEmpty()) {
        corelog::write(QStringLiteral("SYS: SIP bound to %1").arg(bind));
        SetEngineBindAddresses(bind.toStdString(), bind.contains(u':') ? bind.toStdString() : "::1");
    }
    installSecrets();
    wireSound();
    wireAccounts();
    m_lastDials = std::make_unique<LastDials>(hub.m_strDataFolder + QStringLiteral("/lastdials.xml"));
    wireApi();
    wireLines();
}

AppServices::~AppServices() {
    // The hub's engine and lines reach into what is destroyed here: they go first.
    PhoneLineView::setBinder(nullptr);
    // The hooks are static and would outlive this object. They are emptied before the line manager
    // goes, so that calls ending with it no longer run them.
    VCECall::setHooks({});
    m_hub.m_lineManager.reset();
    m_hub.m_sipEngine.reset();
    m_uiLines.clear();
    // Both factories belong to this object; clearing them keeps the hub from building a new engine
    // or line manager during the rest of the teardown.
    m_hub.makeEngineBridge = nullptr;
    m_hub.makeLineManager = nullptr;
    // The connector is shut down while the facade, the accounts and the profile managers still
    // exist; the connector object itself is freed further down, after the facade that refers to
    // it.
    m_connector->qkDestroy();
    m_viewSlots.reset();
    m_modelServices.reset();
    QKHub::setInstance(nullptr);
    QKAccounts::setInstance(nullptr);
    m_hub.m_session.clear();
    m_hub.m_soundManager = nullptr;
    m_hub.m_accountsManager = nullptr;
    m_hub.qkAllowReconnect = nullptr;
    m_hub.m_fwProfileManager = nullptr;
    m_apiFacade.reset();
    m_connector.reset();
    m_account.reset();
    m_accounts.reset();
    // The sound manager holds a raw pointer to the tones and its hooks use them unchecked, so it
    // must go first.
    m_sound.reset();
    m_tones.reset();
    // The store is only borrowed by the secrets code. It is withdrawn here because m_secrets is
    // freed with the members, after this body has ended.
    secrets::setWriteFailedHandler({});
    secrets::setStore(nullptr);
}

void AppServices::installSecrets() {
    // Only with a session bus: without one, libsecret would try to bring up a bus of its own. Whether a
    // keyring answers is found out on the keyring's own thread.
    if (QDBusConnection::sessionBus().isConnected()) {
        // A keyring that answers late (it started late, or waited for its unlock) brings passwords an
        // account load missed: the accounts are read again, and the engine restarted with them.
        m_secrets = secrets::makeDesktopKeyring([this] {
            corelog::write(QStringLiteral("ACC: the keyring answered late, reading the accounts again"));
            m_hub.restartWholeEngine2(0);
        });
        secrets::setStore(m_secrets.get());
        secrets::setWriteFailedHandler(&SIPAccountProfile::keepSecretsInFile);
    } else {
        secrets::noteFileFallback();
    }
}

void AppServices::wireSound() {
    // Without a sound server every query fails soft: the program starts and registers all the same.
    m_audio = std::make_unique<PulseAudioSystem>();
    m_toneFactory = std::make_unique<PulseTonePlayerFactory>();
    m_music = std::make_unique<MprisMusicPlayers>();
    // The tones are built on the factory and the music players, so those come first. The header
    // declares them in the same order, and members are destroyed in reverse.
    m_tones = std::make_unique<SIPSoundTones>(*m_toneFactory, m_music.get());
    m_tones->setTouchtoneHook([this] {
        if (lineManager())
            lineManager()->muteForTouchtone();
    });
    SoundManagerHooks h;
    h.audioDeviceChanged = [this] {
        // m_mainWindow is a QPointer and turns null by itself when the window's owner deletes it.
        // Then the panel in the hub's slot is told directly; the cast gives null if the slot is
        // empty or holds something else.
        if (m_mainWindow)
            m_mainWindow->phoneView()->onAudioDeviceChanged();
        else if (auto* display = dynamic_cast<IDisplayPanel*>(m_hub.m_display.get()))
            display->gdOnAudioDeviceChanged();
        if (audioDeviceChangedForViews)
            audioDeviceChangedForViews();
    };
    // Reads as not started until the engine bridge exists.
    h.engineStarted = [this] { return engineBridge() && engineBridge()->isStarted(); };
    h.engineAudioSystemChanged = [this] {
        if (engineBridge())
            engineBridge()->onAudioSystemChanged();
    };
    h.playersRebuilt = [this](const QString& speaker, const QString& ringing, const QString& chatSound) {
        // No null check is needed: the tones are made before the sound manager and freed after it.
        m_tones->updateDevicesForPlayers(speaker, ringing, chatSound);
    };
    h.notificationsRebuilt = [this](const QString& chatSound) {
        m_tones->updateDevicesForNotifications(chatSound);
    };
    m_sound = std::make_unique<SIPSoundManager>(*m_hub.m_prefs, *m_audio, std::move(h));
    m_sound->setTones(m_tones.get());
    m_hub.m_soundManager = m_sound.get();
}

void AppServices::wireAccounts() {
    m_accountsHost = std::make_unique<HubAccountsHost>(m_hub);
    m_accounts = std::make_unique<SIPAccountsManager>(m_accountsHost.get(), m_hub.m_strProfilesFolder,
                                                      m_hub.m_strCertificatesFolder);
    m_hub.m_accountsManager = m_accounts.get();
    registerAccountsWindow(m_accountsHost.get(), m_accounts.get(), [this] {
        // This runs when the window asks, not now: the connector is made later, in wireApi(),
        // hence the null check. Without a session, or with one that is closing, the request
        // reports false.
        QKSession* s = m_connector ? m_connector->session() : nullptr;
        return s && !s->isClosing() && s->cmdRequestWelcomeEmail(false);
    });
    registerSwitchboardWindows();
}

void AppServices::wireApi() {
    m_apiAccounts = std::make_unique<ApiAccounts>(*m_accounts);
    QKAccounts::setInstance(m_apiAccounts.get());
    m_fwProfiles = std::make_unique<FwProfileManager>();
    // The hub gets this wrapper, while the API facade below works on the same FwProfileManager
    // directly, so both see one set of profiles.
    m_hubFwProfiles = std::make_unique<HubFwProfiles>(*m_fwProfiles);
    m_hub.m_fwProfileManager = m_hubFwProfiles.get();
    m_connector = std::make_unique<QKConnector>();
    // Uses the connector unchecked, so the destructor must clear this hook before it frees the
    // connector.
    m_hub.qkAllowReconnect = [this] { m_connector->qkAllowReconnect(); };
    m_apiFacade = std::make_unique<HubApiFacade>(m_hub, *m_connector, m_fwProfiles.get());
    m_apiFacade->engineBridge = [this] { return engineBridge(); };
    m_apiFacade->lineManager = [this] { return lineManager(); };
    // Installed only once both getters are set, so code that reaches the facade through
    // QKHub::instance() finds it complete.
    QKHub::setInstance(m_apiFacade.get());
    m_viewSlots = std::make_unique<AppViewSlots>(m_hub, [this] { return lineManager(); });
    // Made last because its constructor registers it for the whole process, and its session
    // queries go through the QKHub instance set above.
    m_modelServices = std::make_unique<AppModelServices>(m_hub, *m_accounts);
}
