// A contact's identity in the tab lists: its bridge, record id and PBX user. The contacts and presence tabs
// show each identity once, keeping the first record of it. Plain values; any thread.
#pragma once

#include "app/model/ContactPhonebookItem.h"

#include <cstdint>
#include <functional>
#include <unordered_set>

struct ContactKey {
    const void* bridge = nullptr;
    int32_t id = -1, kelvo = -1;

    // The key of a contact; a missing contact has the key of no bridge, id or user.
    static ContactKey of(const ContactPtr& c) {
        return c ? ContactKey{c->bridge().get(), c->contactid, c->kelvoid} : ContactKey{};
    }
    bool operator==(const ContactKey& o) const {
        return bridge == o.bridge && id == o.id && kelvo == o.kelvo;
    }
};

struct ContactKeyHash {
    size_t operator()(const ContactKey& k) const {
        return std::hash<const void*>()(k.bridge) ^ (size_t(uint32_t(k.id)) << 1) ^
               (size_t(uint32_t(k.kelvo)) << 33);
    }
};

using ContactKeySet = std::unordered_set<ContactKey, ContactKeyHash>;
