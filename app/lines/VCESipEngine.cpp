#include "app/lines/VCESipEngine.h"

#include "app/accounts/SIPAccountProfile.h"
#include "app/core/CoreLog.h"
#include "app/core/MainLoop.h"
#include "app/lines/ProfileLineAccount.h"
#include "app/lines/VCEBizInterface.h"
#include "engine/IBizCallFactory.h"

#include <QObject>

namespace {}  // namespace

VCESipEngine::VCESipEngine(VCESipEngineEnv env)
    : m_env(std::move(env)),
      m_guard(std::make_unique<QObject>()),
      m_starting(std::make_shared<std::unique_ptr<VCEBizInterface>>()),
      m_control(std::make_unique<JobThread>("engine-control")) {
    // The line listener reports through the bridge first, then to the views.
    LineListenerHooks& h = m_env.lineHooks;
    auto status = h.setAccountStatus;
    h.setAccountStatus = [this, status](int s) {
        setAccountStatus(s);
        if (status)
            status(s);
    };
    auto inOffice = h.setRegisteredInOffice;
    h.setRegisteredInOffice = [this, inOffice](bool in) {
        setRegisteredInOffice(in);
        if (inOffice)
            inOffice(in);
    };
    if (!h.qkResume)
        h.qkResume = m_env.qkResume;
}

VCESipEngine::~VCESipEngine() {
    destroy();
}

IApiSession* VCESipEngine::getSession(int number) const {
    return m_env.session ? m_env.session(number) : nullptr;
}

void VCESipEngine::stopped(const QString& reason) {
    if (m_env.engineStopped)
        m_env.engineStopped(reason);
}

void VCESipEngine::configure() {
    if (m_bSetupOK || m_bStarting)
        return;
    if (m_env.useSip && !m_env.useSip()) {
        stopped(QStringLiteral("SIP Unavailable"));
        m_bSetupOK = true;
        return;
    }
    m_bIsConnInOffice = true;
    m_bIsConnTunneled = false;
    m_nAccountStatus = 0;
    m_bKelvoCritical = m_bSIPCritical = m_bCriticalMsgShown = false;
    SIPAccountProfile* account = m_env.activeAccount ? m_env.activeAccount() : nullptr;
    if (!account) {
        stopped(QString());
        return;
    }
    m_bIsConnInOffice = account->isInOffice();
    m_bIsConnTunneled = account->canStartTunnel(m_bIsConnInOffice);
    corelog::write(QStringLiteral("ACC: connection in office: %1 tunneled:%2")
                       .arg(m_bIsConnInOffice ? 1 : 0)
                       .arg(m_bIsConnTunneled ? 1 : 0));
    configureSIPClient(account);
}

void VCESipEngine::configureSIPClient(SIPAccountProfile* account) {
    if (m_bSetupOK || m_bStarting)
        return;
    if (!account && m_env.activeAccount)
        account = m_env.activeAccount();
    if (!account)
        return;
    const QString certdb = m_env.buildCertificatesDatabase ? m_env.buildCertificatesDatabase() : QString();
    if (certdb.isEmpty() && account->m_transport == 2 && !m_bIsConnTunneled) {
        destroy();
        stopped(QStringLiteral("No TLS certificates"));
        return;
    }
    // Everything the start needs is read here; the settings are written on the control thread, after the
    // stop of a previous stack that may still read them.
    struct Start {
        int firstRtp;
        QString userAgent, mic, playback, certdb, sipLog;
        std::vector<std::string> dns;
        VCEEngineListener::Handler needProvision;
    };
    Start st{m_env.firstRtpPort ? m_env.firstRtpPort() : 40000,
             m_env.userAgent ? m_env.userAgent() : QString(),
             m_env.micDevice ? m_env.micDevice() : QString(),
             m_env.playbackDevice ? m_env.playbackDevice() : QString(),
             certdb,
             m_env.sipLogPath ? m_env.sipLogPath() : QString(),
             m_env.dnsServers ? m_env.dnsServers() : std::vector<std::string>(),
             m_env.needProvision};
    m_account = account;
    m_userAgent = st.userAgent;
    m_bCertificates = !certdb.isEmpty();
    m_bStarting = true;
    const uint64_t generation = m_generation;
    MainLoop* loop = &MainLoop::instance();
    QObject* guard = m_guard.get();
    m_control->run([st = std::move(st), slot = m_starting, loop, guard, generation, this] {
        auto biz = std::make_unique<VCEBizInterface>();
        biz->setSipPort(0);
        biz->setRtpPorts(st.firstRtp, -1);
        biz->setGlobalUserAgent(st.userAgent);
        biz->setEchoCancellation(true, 100);
        biz->setAudioDevices(st.mic, st.playback);
        if (!st.certdb.isEmpty())
            biz->setCertAuthorityListFileName(st.certdb);
        biz->setNameServers(st.dns);
        const bool ok = biz->SipInitialize(st.sipLog, st.needProvision);
        *slot = std::move(biz);
        // `this` is only touched on the main thread, and only while the guard lives.
        loop->post([this, generation, ok] { onStackStarted(generation, ok); }, guard);
    });
}

void VCESipEngine::onStackStarted(uint64_t generation, bool ok) {
    if (generation != m_generation)
        return;  // stopped meanwhile: the stop job took the stack
    m_bStarting = false;
    m_biz = std::move(*m_starting);
    SIPAccountProfile* account = m_account;
    if (!ok || !account) {
        destroy();
        stopped(QStringLiteral("SIP Unavailable"));
        return;
    }
    if (m_env.engineStarted)
        m_env.engineStarted();
    m_lineListener = std::make_unique<VCELineListenerImpl>(m_env.accountFacade, m_env.lineHooks);
    m_line.reset(m_biz->createLine(m_lineListener.get(), m_env.remoteControl));
    corelog::write(QStringLiteral("VCE: Starting SIP account"));
    m_lineAccount = std::make_unique<ProfileLineAccount>(*account, m_biz->getSupportedCodecs(), m_userAgent);
    m_line->setAccount(m_lineAccount.get());
    m_line->setBridge(this);
    m_line->configure(m_bCertificates);
    m_line->Register();
    m_bSetupOK = true;
    qkCreate();
}

void VCESipEngine::destroy() {
    ++m_generation;
    unregisterLine();
    // The calls let go of their engine calls, which the stopping engine then frees with their listeners.
    std::shared_ptr<VCELineListenerImpl> listener(m_lineListener.release());
    if (listener) {
        // The API session's close below runs the event loop, where the listener may be freed while the
        // display's timer still asks the account for its lines' calls.
        if (m_env.accountFacade)
            m_env.accountFacade->lineListenerGoing(listener.get());
        listener->releaseCalls();
    }
    if (m_line) {
        // Line reports still on their way find no listener.
        if (MTObjects::THolder<VCE::ILineSet> set = m_line->getLineSet(); set) {
            if (auto* lineSetListener = dynamic_cast<VCELineListener*>(set->getListener().get()))
                lineSetListener->forgetLine();
        }
        m_line.reset();
    }
    // Call events the engine posts until it has stopped still name the line listener: it goes on the main
    // thread after them, posted once the stack is down.
    MainLoop* loop = MainLoop::hasInstance() ? &MainLoop::instance() : nullptr;
    auto freeListener = [loop](std::shared_ptr<VCELineListenerImpl> doomed) {
        if (doomed && loop)
            loop->post([doomed = std::move(doomed)]() mutable { doomed.reset(); });
    };
    if (m_biz || m_bStarting) {
        corelog::write(QStringLiteral("VCE: Shutting down the SIP engine"));
        // After a start still on its way, its stack is in the slot by the time this runs.
        m_control->run([doomed = std::shared_ptr<VCEBizInterface>(std::move(m_biz)), slot = m_starting,
                        listener = std::move(listener), freeListener]() mutable {
            doomed.reset();
            slot->reset();
            freeListener(std::move(listener));
        });
    } else {
        freeListener(std::move(listener));
    }
    m_bStarting = false;
    m_lineAccount.reset();
    m_account = nullptr;
    if (m_env.qkDestroy)
        m_env.qkDestroy();
    m_bSetupOK = false;
    stopped(QString());
}

bool VCESipEngine::unregisterLine() {
    return m_line && m_line->unregister();
}

void VCESipEngine::updateDNSServers() {
    if (m_biz && m_env.dnsServers)
        m_biz->setNameServers(m_env.dnsServers());
}

void VCESipEngine::onAudioSystemChanged() {
    if (!m_biz)
        return;
    m_biz->setAudioDevices(m_env.micDevice ? m_env.micDevice() : QString(),
                           m_env.playbackDevice ? m_env.playbackDevice() : QString());
    CF()->ApplyAudioDevices();
}

int VCESipEngine::qkGetInOfficeRegisteredMode() const {
    if (m_nAccountStatus != 5)
        return -1;
    return m_bRegisteredInOffice ? 1 : 0;
}

void VCESipEngine::setSIPCritical() {
    m_bSIPCritical = true;
    if (isCriticalStop() && !m_bCriticalMsgShown)
        m_bCriticalMsgShown = true;
}

void VCESipEngine::setQKCritical() {
    m_bKelvoCritical = true;
    if (isCriticalStop() && !m_bCriticalMsgShown)
        m_bCriticalMsgShown = true;
}

void VCESipEngine::qkCreate() {
    if (m_env.qkDestroy)
        m_env.qkDestroy();
    if (!m_line || !m_account || isCriticalStop() || !m_env.qkCreate)
        return;
    const SIPAccountProfile& a = *m_account;
    m_env.qkCreate({a.m_user, a.m_password, a.m_key, a.m_pbxlocalip, a.m_pbxpublicip, a.m_qkinternalhttp,
                    a.m_qkinternalhttps, a.m_qkpublichttp, a.m_qkpublichttps},
                   a.isInOffice());
}
