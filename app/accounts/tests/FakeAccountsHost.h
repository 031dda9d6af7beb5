// A recording stand-in for the application around the accounts manager.
#pragma once

#include "app/accounts/AccountsHost.h"

#include <QStringList>
#include <vector>

// Answers the accounts manager's queries from public fields that a test sets beforehand, and
// records its notifications and requests as text in calls, in the order they arrive. A test can
// compare calls as a whole, so both wording and order count. The two confirmations differ: a
// discovered profile is answered inside the call from installDiscovered, while a certificate
// question is kept with its callback until the test invokes it. The plain queries leave no entry
// in calls.
class FakeAccountsHost : public IAccountsHost {
public:
    NetworkState net{1, QStringLiteral("192.168.1.20"), QString(), QString()};
    bool firstProvisioning = true;
    bool installDiscovered = true;
    QStringList calls;
    QString passwordKeys[2];  // the settings' SIP and tunnel keys
    bool startApiFirst = false;
    QString agent;

    NetworkState network() const override { return net; }
    QString passwordKeySetting(bool tunnel) const override { return passwordKeys[tunnel ? 1 : 0]; }
    bool apiFirst() const override { return startApiFirst; }
    QString userAgent() const override { return agent; }
    // Reads and clears in one step: the first call returns the preset value, later ones return
    // false until a test sets the field again.
    bool takeFirstProvisioning() override {
        const bool was = firstProvisioning;
        firstProvisioning = false;
        return was;
    }
    void postReprovisionComplete(int mode) override {
        calls << QStringLiteral("reprovisionComplete %1").arg(mode);
    }
    void restartWholeEngine(int mode) override { calls << QStringLiteral("restartWholeEngine %1").arg(mode); }
    void allowApiReconnect() override { calls << QStringLiteral("allowApiReconnect"); }
    void controlledRestart(int mode) override { calls << QStringLiteral("controlledRestart %1").arg(mode); }
    void switchToStartupMode(bool on) override { calls << QStringLiteral("startupMode %1").arg(int(on)); }
    void profileInstalled() override { calls << QStringLiteral("profileInstalled"); }
    // The argument is not recorded, so calls shows that a profile arrived but not which one.
    void downloadedProfileInstalled(const QString&) override {
        calls << QStringLiteral("downloadedProfileInstalled");
    }
    void accountNameChanged() override { calls << QStringLiteral("accountNameChanged"); }
    void openAccountsWindow() override { calls << QStringLiteral("openAccountsWindow"); }
    // Certificate questions wait here for the test to answer them.
    struct CertificateQuestion {
        certstore::Offer offer;
        std::function<void(bool)> answer;
    };
    std::vector<CertificateQuestion> certificateQuestions;
    void confirmCertificate(const certstore::Offer& offer, std::function<void(bool)> done) override {
        calls << QStringLiteral("confirmCertificate ") + offer.fileName;
        certificateQuestions.push_back({offer, std::move(done)});
    }
    void confirmDiscoveredProfile(const QString& server, const QString& url,
                                  std::function<void(bool)> done) override {
        // Recorded before done runs, so whatever the answer sets off lands after this entry in
        // calls.
        calls << QStringLiteral("confirm %1 %2").arg(server, url);
        done(installDiscovered);
    }
    void discoveredProfileFailed(const QString& server) override {
        calls << QStringLiteral("discoveredProfileFailed %1").arg(server);
    }
    void accountFileTooLarge(const QString& source) override {
        calls << QStringLiteral("accountFileTooLarge %1").arg(source);
    }
    void certificateFileTooLarge(const QString& fileName) override {
        calls << QStringLiteral("certificateFileTooLarge %1").arg(fileName);
    }
    // The added T tells translated text from a raw key: "Name" becomes "TName".
    QString translate(const QString& key) const override { return QStringLiteral("T") + key; }
};
