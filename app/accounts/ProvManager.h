// Drives plug-and-play discovery for the accounts manager: starts the provisioner once (while a network is
// present and the machine has a hardware address), naming this computer (hardware address, host name, OS, the
// hub's user agent), and when a matching answer names a link, asks the user to confirm the server and link,
// then downloads the file (120 s, 200 only, verified TLS) and hands it to the manager. Main thread only.
#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>

class IAccountsHost;
class ProfileDownloader;
class Provisioner;
class SIPAccountsManager;

class ProvManager {
public:
    ProvManager(SIPAccountsManager* manager, IAccountsHost* host);
    ~ProvManager();

    void startProvisioning();
    void cancelProvisioning();
    void onProvisioningProfile(const QString& url, const QString& server);
    bool isLaunched() const { return m_bProvLaunched; }
    Provisioner* provisioner() const { return m_provisioner.get(); }

private:
    void startDownload(const QString& url, const QString& server);

    SIPAccountsManager* m_manager;
    IAccountsHost* m_host;
    std::unique_ptr<Provisioner> m_provisioner;
    std::unique_ptr<ProfileDownloader> m_downloader;
    bool m_bProvLaunched = false;
};
