// The engine bridge: starts the call engine for the active account (facade, settings, SIP log, line,
// registration, API session), stops it again, and keeps the account's registration status and the critical
// flags. Created once by the hub and driven by its restart cycle; main thread only. What it needs of the
// preferences, the accounts manager, the display and the API connector comes through VCESipEngineEnv.
// The stack's start and stop block for seconds (STUN, un-REGISTER answers), so they run on the bridge's
// engine-control thread: configure() returns at once and the rest of the start follows on the main thread
// when the stack is up; destroy() hands the stack over to be stopped there.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/core/HubNeighbours.h"
#include "app/core/JobThread.h"
#include "app/lines/VCELine.h"
#include "app/lines/VCELineListener.h"
#include "app/lines/VCELineListenerImpl.h"

class SIPAccountProfile;
class QObject;
class VCEBizInterface;
class ProfileLineAccount;

struct VCESipEngineEnv {
    std::function<bool()> useSip;                              // the preference m_bUseSIP
    std::function<SIPAccountProfile*()> activeAccount;         // nullptr: no active account
    std::function<QString()> buildCertificatesDatabase;        // empty: none
    std::function<void()> engineStarted;                       // the display's gdOnSIPEngineStarted
    std::function<void(const QString& reason)> engineStopped;  // null reason: stopped without one
    std::function<int()> firstRtpPort;
    std::function<QString()> userAgent;  // the application's user agent for the engine
    std::function<QString()> micDevice;
    std::function<QString()> playbackDevice;
    std::function<std::vector<std::string>()> dnsServers;
    std::function<QString()> sipLogPath;
    std::function<void(const QString& url)> needProvision;
    // The API connector: the nine strings of QKConnectorCfg and the mode; its destroy and resume.
    std::function<void(const QStringList& cfg, bool inOffice)> qkCreate;
    std::function<void()> qkDestroy;
    std::function<void(bool inOffice)> qkResume;
    std::function<IApiSession*(int number)> session;
    // The account facade of the line and the views the line listener tells.
    IVCEAccountFacade* accountFacade = nullptr;
    LineListenerHooks lineHooks;
    RemoteControlHooks remoteControl;
};

class VCESipEngine : public IEngineBridge, public IVCELineBridge {
public:
    explicit VCESipEngine(VCESipEngineEnv env);
    ~VCESipEngine() override;

    // IEngineBridge
    void configure() override;
    void destroy() override;
    void vceUnregister() override { unregisterLine(); }
    bool defaultAccountRegistered() const override { return m_nAccountStatus == 5; }
    QString pbxVersion() const override { return m_pbxVersion; }
    IApiSession* getSession(int number) const override;

    // IVCELineBridge
    bool isCriticalStop() const override { return m_bKelvoCritical || m_bSIPCritical; }
    void setSIPCritical() override;
    void updateDNSServers() override;

    void configureSIPClient(SIPAccountProfile* account);
    bool unregisterLine();
    bool isStarted() const { return m_bSetupOK; }
    // The stack is being started or stopped on the engine-control thread.
    bool isStarting() const { return m_bStarting; }
    bool isStopping() const { return !m_bStarting && m_control->busy(); }
    // Returns once every start and stop handed to the engine-control thread so far has run.
    void waitForEngineControl() { m_control->drain(); }
    void onAudioSystemChanged();
    void setAccountStatus(int status) { m_nAccountStatus = status; }
    int accountStatus() const { return m_nAccountStatus; }
    void setRegisteredInOffice(bool inOffice) { m_bRegisteredInOffice = inOffice; }
    // -1 unless registered; then 1 in office, 0 out of office.
    int qkGetInOfficeRegisteredMode() const;
    void setQKCritical();
    VCELineListenerImpl* getLineListener() const { return m_lineListener.get(); }
    VCELine* line() const { return m_line.get(); }
    bool isConnInOffice() const { return m_bIsConnInOffice; }
    bool isConnTunneled() const { return m_bIsConnTunneled; }

private:
    void qkCreate();
    void stopped(const QString& reason);
    void onStackStarted(uint64_t generation, bool ok);

    VCESipEngineEnv m_env;
    bool m_bSetupOK = false;
    bool m_bStarting = false;
    uint64_t m_generation = 0;  // bumped by destroy(): a start on its way is then stale
    bool m_bCertificates = false;
    QString m_userAgent;
    bool m_bIsConnInOffice = true;
    bool m_bIsConnTunneled = false;
    bool m_bRegisteredInOffice = true;
    int m_nAccountStatus = 0;
    bool m_bSIPCritical = false;
    bool m_bKelvoCritical = false;
    bool m_bCriticalMsgShown = false;
    QString m_pbxVersion;
    SIPAccountProfile* m_account = nullptr;
    std::unique_ptr<VCEBizInterface> m_biz;
    std::unique_ptr<VCELineListenerImpl> m_lineListener;
    std::unique_ptr<ProfileLineAccount> m_lineAccount;
    std::unique_ptr<VCELine> m_line;
    std::unique_ptr<QObject> m_guard;  // posts from the control thread die with the bridge
    // The facade a start on the control thread made; the main thread takes it when the start is current.
    std::shared_ptr<std::unique_ptr<VCEBizInterface>> m_starting;
    std::unique_ptr<JobThread> m_control;  // the engine-control thread
};
