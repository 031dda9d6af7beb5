/*
 * Takes discovery from the SUBSCRIBE to a downloaded profile. startProvisioning() fills in the
 * identity and starts the provisioner's wait; its answer comes back through
 * onProvisioningProfile(), which asks the user and, on a yes, starts the download whose bytes go
 * to the accounts manager. m_bProvLaunched stays set after an answer, a refusal or a failed
 * download, so a new discovery needs cancelProvisioning() first.
 */
#include "app/accounts/ProvManager.h"

#include "app/accounts/AccountsHost.h"
#include "app/accounts/ProfileDownloader.h"
#include "app/accounts/Provisioner.h"
#include "app/accounts/SIPAccountsManager.h"
#include "app/core/CoreLog.h"
#include "app/core/ToolsSystem.h"

#include <QSysInfo>
#include <QUrl>

// The manager and the host are not owned and must outlive this object.
ProvManager::ProvManager(SIPAccountsManager* manager, IAccountsHost* host)
    : m_manager(manager), m_host(host) {
    m_provisioner = std::make_unique<Provisioner>(
        [this](const QString& url, const QString& server) { onProvisioningProfile(url, server); });
}

// Defined here because the header only forward-declares the types that the two unique_ptr members
// delete.
ProvManager::~ProvManager() = default;

void ProvManager::startProvisioning() {
    if (m_bProvLaunched)
        return;
    const NetworkState net = m_host->network();
    if (net.kind == 0)
        return;
    // The PBX finds this computer's file by its hardware address: without one nobody can answer.
    const QString mac = tools::getMacAddress().remove(u':');
    if (mac.isEmpty()) {
        corelog::write(QStringLiteral("PNP: no hardware address found, discovery not started"));
        return;
    }
    // Filled before awaitProfile(), which copies the identity for its wait; later changes would
    // not reach the datagram.
    SubscribeFields& id = m_provisioner->identity;
    id.mac = mac;
    id.hostName = tools::getHostName();
    id.osName = QSysInfo::productType();
    id.osVersion = QSysInfo::productVersion();
    id.userAgent = m_host->userAgent();
    corelog::write(QStringLiteral("ACC: Starting provisioning"));
    m_provisioner->awaitProfile(net.address);
    m_bProvLaunched = true;
}

void ProvManager::cancelProvisioning() {
    if (!m_bProvLaunched)
        return;
    corelog::write(QStringLiteral("ACC: Cancelling provisioning"));
    m_provisioner->dispose();
    // The downloader's destructor clears onFinished first, so a cancelled download shows the user
    // no failure.
    if (m_downloader) {
        corelog::write(QStringLiteral("disposing downloader, reason:provisioner disposed"));
        m_downloader.reset();
    }
    m_bProvLaunched = false;
}

void ProvManager::onProvisioningProfile(const QString& url, const QString& server) {
    m_provisioner->dispose();
    // A datagram can come from anyone on the network: nothing is installed unless the user agrees.
    m_host->confirmDiscoveredProfile(server, url, [this, url, server](bool install) {
        if (install)
            startDownload(url, server);
        else
            corelog::write(QStringLiteral("PNP: the user declined the offered account"));
    });
}

// The order matters: download() reads the certificates when it builds the request, and for a URL
// it cannot use it calls onFinished before returning. By then both must be set and m_downloader
// must be assigned, as the handler reads it.
void ProvManager::startDownload(const QString& url, const QString& server) {
    corelog::write(QStringLiteral("downloading from [%1]").arg(QUrl(url).host()));
    m_downloader = std::make_unique<ProfileDownloader>(m_manager->network(), url,
                                                       ProfileDownloader::kDiscoveryTimeoutMs);
    m_downloader->setCaCertificates(m_manager->extraAuthorities());
    m_downloader->onFinished = [this, server](const std::optional<QByteArray>& data) {
        if (data) {
            m_manager->onGotDownloadedProfile(*data);
            return;
        }
        corelog::write(QStringLiteral("disposing downloader, reason:connection failed"));
        // The user said yes and waits for an account: say that none came, and why when it is known.
        if (m_downloader->tooLarge())
            m_host->accountFileTooLarge(server);
        else
            m_host->discoveredProfileFailed(server);
    };
    m_downloader->download();
}
