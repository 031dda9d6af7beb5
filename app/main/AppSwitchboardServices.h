// The switchboard's services in the running program: the line manager's local pick-up, transfer and divert
// of a PBX leg, and the active account's stored switchboard choices (the bridges and groups shown, the
// queues left expanded). The rest is the defaults' (the hub, the API session, the model). AppViews installs
// it for the program's lifetime.
//
// Main thread only. The line manager exists from the hub's first show on; before that the line calls do
// nothing.
#pragma once

#include "app/switchboard/SwitchboardServices.h"

#include <QVariantList>
#include <functional>

class PhoneLineManager;
class SIPAccountsManager;
struct SwitchboardLists;

class AppSwitchboardServices : public SwitchboardServices {
public:
    AppSwitchboardServices(std::function<PhoneLineManager*()> lines, SIPAccountsManager& accounts);

    bool canPickupIncomingCallFrom(const QString& number) const override;
    void pickupIncomingCallFrom(const QString& number) override;
    void transferCallFrom(const QString& number, int32_t legId, const QString& owner) override;
    void divertIncomingCallFrom(const QString& number, int32_t legId, const QString& owner) override;

    bool hasActiveAccount() const override;
    void saveSwitchboardBridges() override;
    std::vector<int> storedQueues() const override;
    void saveQueues(const std::vector<int>& ids) override;

    // The entries as "account.swbridges" stores them: one map per bridge ("vex", "name", "show", "groups":
    // maps of "id", "name", "show", "expanded").
    static QVariantList bridgesToStore(const SwitchboardLists& lists);

private:
    std::function<PhoneLineManager*()> m_lines;
    SIPAccountsManager& m_accounts;
};
