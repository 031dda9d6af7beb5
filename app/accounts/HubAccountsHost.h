// The accounts manager's host over the application's hub: restarts, listener posts, the network monitor,
// translations and the two questions to the user. Main thread only.
#pragma once

#include "app/accounts/AccountsHost.h"

// A forward declaration is enough here, since the class holds only a reference to the hub.
class PhoneEngine;

class HubAccountsHost : public IAccountsHost {
public:
    // The hub is not owned and must outlive this object.
    explicit HubAccountsHost(PhoneEngine& hub) : m_hub(hub) {}

    NetworkState network() const override;
    bool takeFirstProvisioning() override;
    void postReprovisionComplete(int mode) override;
    void restartWholeEngine(int mode) override;
    void allowApiReconnect() override;
    void reregister() override;
    void controlledRestart(int mode) override;
    void switchToStartupMode(bool startupScreen) override;
    void profileInstalled() override;
    void downloadedProfileInstalled(const QString& key) override;
    void accountNameChanged() override;
    void openAccountsWindow() override;
    // `done` is called after this function has returned, so what it captures must still be alive
    // when the user answers.
    void confirmCertificate(const certstore::Offer& offer, std::function<void(bool trust)> done) override;
    void confirmDiscoveredProfile(const QString& server, const QString& url,
                                  std::function<void(bool install)> done) override;
    void discoveredProfileFailed(const QString& server) override;
    void accountFileTooLarge(const QString& source) override;
    void certificateFileTooLarge(const QString& fileName) override;
    // Also supplies the texts of the boxes this class puts up.
    QString translate(const QString& key) const override;
    QString passwordKeySetting(bool tunnel) const override;
    bool apiFirst() const override;
    QString userAgent() const override;

private:
    // Being a reference, it lets the const getters call the hub's non-const methods too.
    PhoneEngine& m_hub;
};
