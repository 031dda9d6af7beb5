// Where account passwords rest. With a desktop keyring (the Secret Service, through libsecret) the SIP and
// tunnel passwords live there and the profile file holds none; without one (a bare desktop, CI) they stay
// in the profile file, which is 0600 in the 0700 data folder, and one log line per run says so. No
// password is ever logged. Main thread only.
#pragma once

#include <QString>
#include <memory>
#include <optional>

class ISecretStore {
public:
    virtual ~ISecretStore() = default;
    // False when no keyring answers or it refuses.
    virtual bool store(const QString& account, const QString& kind, const QString& secret) = 0;
    // Nothing when no keyring answers or it holds no such secret.
    virtual std::optional<QString> lookup(const QString& account, const QString& kind) = 0;
    virtual void remove(const QString& account, const QString& kind) = 0;
};

namespace secrets {

// The store the profiles use; nullptr (the default) keeps passwords in the profile files.
void setStore(ISecretStore* store);
ISecretStore* store();

// The desktop keyring over libsecret.
std::unique_ptr<ISecretStore> makeDesktopKeyring();

// Logs, once per run, that passwords stay in the profile files.
void noteFileFallback();

}  // namespace secrets
