/*
 * Keeps the bridges in one vector under a recursive mutex and mirrors them into the switchboard's
 * lists. Lookups scan in stored order and return the first hit or null, except that an e-mail
 * search tries the local bridge first. mergeBridge and deleteBridge change the vector and then
 * refresh the mirror. The lock ends with each call, so a caller that walks a returned bridge's
 * groups and needs them steady has to hold mutex().
 */
#include "app/model/BridgesMap.h"

#include "app/core/Tools.h"
#include "app/model/ContactPhonebookItem.h"
#include "app/model/ContactsMap.h"
#include "app/model/PresenceGroup.h"
#include "app/model/PresenceItem.h"
#include "app/model/SwitchboardBridge.h"

namespace {

// Call with the mutex held, as the groups are walked unguarded. Items without a contact are
// skipped before pred runs.
template <typename Fn>
ContactPtr findItemContact(const BridgePtr& b, Fn&& pred) {
    for (const PresenceGroupPtr& g : b->m_groups) {
        for (const PresenceItemPtr& it : g->items) {
            if (it->pbitem && pred(*it->pbitem))
                return it->pbitem;
        }
    }
    return nullptr;
}
}  // namespace

BridgePtr BridgesMap::lookupBridge(const QString& vex) const {
    if (vex.isEmpty())
        return nullptr;
    std::lock_guard lock(m_mutex);
    for (const BridgePtr& b : m_bridges) {
        if (tools::stringEquals(b->m_vex, vex))
            return b;
    }
    return nullptr;
}

// The number must be the bridge's prefix plus exactly m_nDigits characters: with prefix "12" and 3
// digits, "12345" matches and "1234" does not. Local bridges and those without a prefix or a valid
// name are passed over.
BridgePtr BridgesMap::lookupBridgeForNumber(const QString& number) const {
    if (number.isEmpty())
        return nullptr;
    std::lock_guard lock(m_mutex);
    for (const BridgePtr& b : m_bridges) {
        if (b->m_bLocal)
            continue;
        const QString& p = b->m_prefix();
        if (p.isEmpty() || !tools::stringIsValid(b->m_name))
            continue;
        if (p.size() + b->m_nDigits == number.size() && number.startsWith(p))
            return b;
    }
    return nullptr;
}

ContactPtr BridgesMap::lookupExtension(const QString& text) const {
    std::lock_guard lock(m_mutex);
    for (const BridgePtr& b : m_bridges) {
        if (auto c = findItemContact(b, [&](const ContactPhonebookItem& x) {
                return tools::stringEquals(x.getBridgedExtension(), text);
            })) {
            return c;
        }
    }
    return nullptr;
}

// The local bridge's contact wins over an equal address on another bridge, wherever the local one
// stands in the list. A contact with a null address never matches.
ContactPtr BridgesMap::lookupEmail(const QString& email) const {
    std::lock_guard lock(m_mutex);
    auto match = [&](const ContactPhonebookItem& x) {
        const QString m = x.getEmail();
        return !m.isNull() && tools::stringEqualsCI(m, email);
    };
    for (const BridgePtr& b : m_bridges) {
        if (b->m_bLocal) {
            if (auto c = findItemContact(b, match))
                return c;
            break;
        }
    }
    for (const BridgePtr& b : m_bridges) {
        if (b->m_bLocal)
            continue;
        if (auto c = findItemContact(b, match))
            return c;
    }
    return nullptr;
}

// Compares pointers, not fields: a record made by copy() is not found, even with equal contents.
PresenceItemPtr BridgesMap::lookupPresenceItem(const ContactPtr& contact) const {
    if (!contact)
        return nullptr;
    std::lock_guard lock(m_mutex);
    for (const BridgePtr& b : m_bridges) {
        for (const PresenceGroupPtr& g : b->m_groups) {
            for (const PresenceItemPtr& it : g->items) {
                if (it->pbitem == contact)
                    return it;
            }
        }
    }
    return nullptr;
}

// Answers vex itself when a bridge with that vex is stored, otherwise the empty string; m_prefix
// plays no part.
QString BridgesMap::getBridgePrefix(const QString& vex) const {
    if (vex.isEmpty())
        return tools::emptyString();
    return lookupBridge(vex) ? vex : tools::emptyString();
}

// A local record is merged into the first local bridge whatever its vex, others into the bridge
// with the same vex. Merging in place keeps pointers handed out earlier current. Without a match
// the record itself is stored, so the caller and the map then share one object.
BridgePtr BridgesMap::mergeBridge(const BridgePtr& record) {
    std::lock_guard lock(m_mutex);
    BridgePtr result;
    if (record->m_bLocal) {
        for (size_t i = 0; i < m_bridges.size(); ++i) {
            if (!m_bridges[i]->m_bLocal)
                continue;
            result = m_bridges[i];
            result->merge(*record);
            // Moves the local bridge to the front: [A, local, B] becomes [local, A, B]. result
            // keeps it alive while it is out of the vector.
            if (i != 0) {
                m_bridges.erase(m_bridges.begin() + static_cast<ptrdiff_t>(i));
                m_bridges.insert(m_bridges.begin(), result);
            }
            break;
        }
    } else {
        for (const BridgePtr& b : m_bridges) {
            if (tools::stringEquals(b->m_vex, record->m_vex)) {
                result = b;
                result->merge(*record);
                break;
            }
        }
    }
    if (!result) {
        m_bridges.push_back(record);
        result = record;
    }
    updateSwitchboardBridgesLocked();
    return result;
}

// Local bridges are not removed here. removed keeps the bridge alive until
// removeBridgedExtensions, which gets a bare pointer, has returned; this method's lock is released
// before that call.
bool BridgesMap::deleteBridge(const QString& vex, ContactsMap& contacts) {
    if (vex.isEmpty())
        return false;
    BridgePtr removed;
    {
        std::lock_guard lock(m_mutex);
        for (size_t i = 0; i < m_bridges.size(); ++i) {
            if (!m_bridges[i]->m_bLocal && tools::stringEquals(m_bridges[i]->m_vex, vex)) {
                removed = m_bridges[i];
                m_bridges.erase(m_bridges.begin() + static_cast<ptrdiff_t>(i));
                break;
            }
        }
    }
    updateSwitchboardBridges();
    if (!removed)
        return false;
    contacts.removeBridgedExtensions(removed.get());
    return true;
}

void BridgesMap::bridgeUpdated() {
    updateSwitchboardBridges();
}

void BridgesMap::updateSwitchboardBridges() {
    std::lock_guard lock(m_mutex);
    updateSwitchboardBridgesLocked();
}

// Needs the mutex held. An entry in m_swBridges stays when its bridge goes, so a bridge that
// returns with the same vex finds its old entry; only m_swBridgesActive follows the current
// bridges and their order.
void BridgesMap::updateSwitchboardBridgesLocked() {
    ModelServices& svc = ModelServices::instance();
    SwitchboardLists* lists = svc.switchboardLists();
    if (!lists)
        return;
    for (const BridgePtr& b : m_bridges) {
        // A bridge without groups gets no new entry, and an entry it already has keeps its groups.
        if (b->m_groups.empty())
            continue;
        std::shared_ptr<SwitchboardBridge> entry;
        for (const auto& s : lists->m_swBridges) {
            if (tools::stringEquals(s->m_vex, b->m_vex)) {
                entry = s;
                break;
            }
        }
        if (entry) {
            entry->m_name = b->m_name;
        } else {
            entry = std::make_shared<SwitchboardBridge>();
            entry->m_name = b->m_name;
            entry->m_vex = b->m_vex;
            lists->m_swBridges.push_back(entry);
        }
        // Reuses group objects by id but takes the bridge's order: with old ids 1, 2 and new ids
        // 3, 2, group 3 is created, the object for 2 is kept, and 1 is dropped with aside.
        auto aside = std::move(entry->m_groups);
        entry->m_groups.clear();
        for (const PresenceGroupPtr& g : b->m_groups) {
            std::shared_ptr<SwitchboardGroup> sg;
            for (auto it = aside.begin(); it != aside.end(); ++it) {
                if ((*it)->m_groupid == g->groupid) {
                    sg = *it;
                    aside.erase(it);
                    break;
                }
            }
            if (!sg) {
                sg = std::make_shared<SwitchboardGroup>();
                sg->m_groupid = g->groupid;
            }
            sg->m_name = g->name;
            entry->m_groups.push_back(sg);
        }
    }
    lists->m_swBridgesActive.clear();
    for (const BridgePtr& b : m_bridges) {
        for (const auto& s : lists->m_swBridges) {
            if (tools::stringEquals(s->m_vex, b->m_vex)) {
                lists->m_swBridgesActive.push_back(s);
                break;
            }
        }
    }
    if (svc.isSwitchboardSettingsOpen())
        svc.onSwitchboardBridgesChanged();
}

void BridgesMap::getCopy(std::vector<BridgePtr>& list) const {
    list.clear();
    std::lock_guard lock(m_mutex);
    list = m_bridges;
}

BridgePtr BridgesMap::getLocalBridge() const {
    std::lock_guard lock(m_mutex);
    for (const BridgePtr& b : m_bridges) {
        if (b->m_bLocal)
            return b;
    }
    return nullptr;
}

bool BridgesMap::releaseMemberContact(const BridgePtr& bridge, int32_t contactid, ContactsMap& contacts) {
    if (!bridge)
        return false;
    {
        std::lock_guard lock(m_mutex);
        for (const PresenceGroupPtr& g : bridge->m_groups) {
            for (const PresenceItemPtr& it : g->items) {
                // A person listed in two groups who leaves one is still found here, so the contact
                // stays.
                if (it->contactid == contactid)
                    return false;
            }
        }
    }
    // The call with false tells whether there is a contact to release; only then does the call
    // with true follow.
    if (!contacts.lookupNumberById(contactid, bridge.get(), false))
        return false;
    contacts.lookupNumberById(contactid, bridge.get(), true);
    return true;
}
