// One PBX of the bridge network (the user's own or a remote one) with its presence groups.
#pragma once

#include "app/model/ModelServices.h"

#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class PresenceGroup;
using PresenceGroupPtr = std::shared_ptr<PresenceGroup>;

class NSBridge {
public:
    bool m_bLocal = false;
    QString m_name;                    // null when not given
    std::optional<bool> m_bConnected;  // absent when never reported
    QString m_vex;                     // null for the local PBX
    int32_t m_nDigits = 0;
    std::vector<PresenceGroupPtr> m_groups;
    bool m_bGotFullBridges = false;

    // The dialling prefix; changing it invalidates the contacts store's number index.
    const QString& m_prefix() const { return m_prefixValue; }
    void setPrefix(const QString& prefix);

    void merge(const NSBridge& other);
    PresenceGroupPtr getGroupById(int32_t id) const;
    QString getDisplayName() const;
    QString getSortName() const;
    QString getDisplayGroups() const;
    void onQKGotFullGroups(const std::vector<PresenceGroupPtr>& groups, int32_t myGroupId);
    bool onQKGotUpdatedGroups(const std::vector<PresenceGroupPtr>& updates, int32_t myGroupId);
    // nullptr sorts the bridge's own groups.
    void sortGroups(const std::vector<PresenceGroupPtr>* source, int32_t myGroupId);

private:
    QString m_prefixValue;
};
