// qp_import_profile FILE.qorconfig: imports a provisioning file into $QORPHONE_DATA_DIR/Profiles exactly as
// QorPhone's own import does, so that a benchmark starts the program with an account already in place.
#include <QCoreApplication>
#include <QDir>
#include <cstdio>

#include "app/accounts/AccountsHost.h"
#include "app/accounts/SIPAccountsManager.h"
#include "app/core/DataFolder.h"
#include "app/core/InputCaps.h"

namespace {

// Nothing runs around the import: no restart, no window, no question.
class QuietHost : public IAccountsHost {
public:
    NetworkState network() const override { return {}; }
    bool takeFirstProvisioning() override { return false; }
    void postReprovisionComplete(int) override {}
    void restartWholeEngine(int) override {}
    void controlledRestart(int) override {}
    void switchToStartupMode(bool) override {}
    void profileInstalled() override {}
    void downloadedProfileInstalled(const QString&) override {}
    void accountNameChanged() override {}
    void openAccountsWindow() override {}
    // The refusal is given through the callback before this method returns, so a caller that asks
    // is not left waiting for a user.
    void confirmCertificate(const certstore::Offer&, std::function<void(bool)> done) override { done(false); }
    void confirmDiscoveredProfile(const QString&, const QString&, std::function<void(bool)> done) override {
        done(false);
    }
    void discoveredProfileFailed(const QString&) override {}
    void accountFileTooLarge(const QString&) override {}
    void certificateFileTooLarge(const QString&) override {}
    // Texts come back as their bare keys, as no translation is loaded here.
    QString translate(const QString& key) const override { return key; }
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: qp_import_profile FILE.qorconfig (into $QORPHONE_DATA_DIR)\n");
        return 2;
    }
    QString error;
    // Done before the manager is made, because its two folders lie in this data folder; a failure
    // ends the program with the reason on stderr.
    if (!DataFolder::ensure(&error)) {
        std::fprintf(stderr, "qp_import_profile: %s\n", qPrintable(error));
        return 1;
    }
    // Declared before the manager, which is given its address, so the host is destroyed after it.
    QuietHost host;
    SIPAccountsManager accounts(&host, DataFolder::path(DataFolder::kProfiles),
                                DataFolder::path(DataFolder::kCertificates));
    // Command-line bytes are in the locale's encoding, hence the conversion from local 8-bit.
    const QString path = QString::fromLocal8Bit(argv[1]);
    accounts.importDocument(path, caps::readFile(path, caps::kProvisioningFile));
    accounts.loadAccounts();
    // The exit status rests on the accounts present after loading: 0 when at least one is active,
    // 1 when none is. Wrong usage gives 2 above.
    return accounts.hasActiveAccounts() ? 0 : 1;
}
