// Where account passwords rest. With a desktop keyring (the Secret Service, through libsecret) the SIP and
// tunnel passwords live there and the profile file holds none; without one (a bare desktop, CI) they stay
// in the profile file, which is 0600 in the 0700 data folder, and one log line per run says so. No
// password is ever logged.
//
// The keyring's D-Bus calls can block for seconds (a locked keyring prompts, a keyring that is still
// starting), so DesktopKeyring makes them on a thread of its own and answers the main thread from memory.
// Main thread, except where said.
#pragma once

#include <QString>
#include <functional>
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

// The desktop keyring over libsecret. It reads every secret of ours at its start, and again whenever the
// keyring's name gets an owner on the session bus (the keyring started late, or came back). lookup() answers
// from what it read (waiting, all calls together, at most 20 ms after its start for the first answer, so that
// a keyring that answers at once serves the first account load); store() and remove() change that at once and
// reach the keyring after. Without an answer yet, store() refuses (the password stays in the profile file)
// and lookup() finds nothing; once the keyring does answer, `arrived` runs on the main thread if a lookup
// came away empty meanwhile, so that the accounts can be read again.
class DesktopKeyring : public ISecretStore {
public:
    explicit DesktopKeyring(std::function<void()> arrived = {});
    ~DesktopKeyring() override;

    bool store(const QString& account, const QString& kind, const QString& secret) override;
    std::optional<QString> lookup(const QString& account, const QString& kind) override;
    void remove(const QString& account, const QString& kind) override;

    // The keyring has answered since the start.
    bool answered() const;
    // Returns once the calls handed to the keyring's thread so far have run (tests, benchmarks).
    void drain();

    struct Impl;

private:
    std::unique_ptr<Impl> d;
};

namespace secrets {

// The store the profiles use; nullptr (the default) keeps passwords in the profile files.
void setStore(ISecretStore* store);
ISecretStore* store();

// The desktop keyring over libsecret; `arrived` as in DesktopKeyring.
std::unique_ptr<DesktopKeyring> makeDesktopKeyring(std::function<void()> arrived = {});

// Logs, once per run, that passwords stay in the profile files.
void noteFileFallback();

// A write the keyring refused after store() had taken it: the handler puts that account's passwords back in
// its profile file, so that they outlive the run. Called on the main thread.
void setWriteFailedHandler(std::function<void(const QString& account)> handler);
void reportWriteFailed(const QString& account);

}  // namespace secrets
