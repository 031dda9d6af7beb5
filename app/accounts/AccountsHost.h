// What the accounts manager needs of the application around it: the hub's restarts and listener posts,
// the network monitor, translations and the user's confirmations (a discovered provisioning server, a
// certificate to trust). The application implements it over the hub (HubAccountsHost); tests use a recording
// fake. Main thread only.
#pragma once

#include "app/accounts/CertificateStore.h"
#include "app/core/HubNeighbours.h"

#include <QString>
#include <functional>

class IAccountsHost {
public:
    virtual ~IAccountsHost() = default;
    virtual NetworkState network() const = 0;
    // Reads and clears the hub's once-per-run re-provisioning flag.
    virtual bool takeFirstProvisioning() = 0;
    // The hub listener's onReprovisionComplete(mode), 0.1 s from now.
    virtual void postReprovisionComplete(int mode) = 0;
    virtual void restartWholeEngine(int mode) = 0;
    // The user asked to register again: the PBX connection, stopped after a refusal, may try once more.
    virtual void allowApiReconnect() {}
    // The whole-engine restart the user's "Register again" brings, told in the display.
    virtual void reregister() { restartWholeEngine(0); }
    virtual void controlledRestart(int mode) = 0;
    virtual void switchToStartupMode(bool startupScreen) = 0;
    // The hub listener's onProvisioningProfileInstalled (the accounts window refreshes its list).
    virtual void profileInstalled() = 0;
    // The hub listener's onDownloadedProfileInstalled: the accounts window takes it, or the engine restarts.
    virtual void downloadedProfileInstalled(const QString& key) = 0;
    virtual void accountNameChanged() = 0;
    virtual void openAccountsWindow() = 0;
    // Shows the user what the certificate is (subject, issuer, validity, fingerprint) and asks whether to
    // trust it; answers through done, false unless the user said yes.
    virtual void confirmCertificate(const certstore::Offer& offer, std::function<void(bool trust)> done) = 0;
    // Asks the user whether to install the account offered by server at url; answers through done.
    virtual void confirmDiscoveredProfile(const QString& server, const QString& url,
                                          std::function<void(bool install)> done) = 0;
    // Tells the user that the account they agreed to install could not be downloaded from server.
    virtual void discoveredProfileFailed(const QString& server) = 0;
    // Tells the user that the account file from `source` (a file's name, a server) was refused unread: it
    // is larger than caps::kProvisioningFile.
    virtual void accountFileTooLarge(const QString& source) = 0;
    // Tells the user that the certificate file `fileName` was refused unread: it is larger than
    // caps::kCertificateFile.
    virtual void certificateFileTooLarge(const QString& fileName) = 0;
    virtual QString translate(const QString& key) const = 0;
    // The settings' other key for the provisioning passwords of the kind; empty keeps the built-in one.
    virtual QString passwordKeySetting(bool /*tunnel*/) const { return QString(); }
    // The preference to start through the API first (m_bUseKelvo): the engine start then waits for the API
    // login.
    virtual bool apiFirst() const { return false; }
    // The hub's user agent, named in the discovery request.
    virtual QString userAgent() const { return QString(); }
};
