// The API session's ordered, locked list of bridges, and the lookups that tell which PBX a number, an
// extension, an e-mail address or a contact belongs to. Lookups hand out the stored objects themselves.
#pragma once

#include "app/model/ModelServices.h"
#include "app/model/NSBridge.h"

#include <QString>
#include <mutex>
#include <vector>

class ContactsMap;

class BridgesMap {
public:
    BridgePtr lookupBridge(const QString& vex) const;
    BridgePtr lookupBridgeForNumber(const QString& number) const;
    ContactPtr lookupExtension(const QString& text) const;
    ContactPtr lookupEmail(const QString& email) const;
    PresenceItemPtr lookupPresenceItem(const ContactPtr& contact) const;
    QString getBridgePrefix(const QString& vex) const;
    BridgePtr mergeBridge(const BridgePtr& record);
    bool deleteBridge(const QString& vex, ContactsMap& contacts);
    void bridgeUpdated();
    void updateSwitchboardBridges();
    void getCopy(std::vector<BridgePtr>& list) const;
    BridgePtr getLocalBridge() const;

    // After a member left a group of the bridge: removes the member's contact from the store only when no
    // group of that bridge still lists the contact id. Answers whether the contact was removed.
    bool releaseMemberContact(const BridgePtr& bridge, int32_t contactid, ContactsMap& contacts);

    std::recursive_mutex& mutex() const { return m_mutex; }

private:
    void updateSwitchboardBridgesLocked();

    mutable std::recursive_mutex m_mutex;
    std::vector<BridgePtr> m_bridges;
};
