// The contacts store's index: hashed keys (numbers, tails, extensions, ids, e-mail addresses) to store slots,
// and the key and comparison helpers the store shares with it. Included by ContactsMap.cpp only; guarded by
// the store's lock like the records it indexes.
#pragma once

#include "app/model/ContactsMap.h"
#include "app/model/NSBridge.h"

#include <QVarLengthArray>

#include <algorithm>
#include <array>

namespace {

constexpr qsizetype kNoMatchLimit = 65536;
constexpr uint64_t kFnvSeed = 1469598103934665603ull;
constexpr uint64_t kFnvPrime = 1099511628211ull;

uint64_t fnv(uint64_t h, QStringView s) {
    for (QChar ch : s) {
        h = (h ^ ch.unicode()) * kFnvPrime;
    }
    return h;
}

uint64_t mix(uint64_t x) {
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9ull;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebull;
    x ^= x >> 31;
    return x;
}

uint64_t keyOf(QStringView s) {
    return mix(fnv(kFnvSeed, s));
}
uint64_t keyOf(QStringView a, QStringView b) {
    return mix(fnv(fnv(kFnvSeed, a), b));
}
uint64_t keyOfId(int32_t id) {
    return mix(0x9e3779b97f4a7c15ull ^ static_cast<uint32_t>(id));
}

int kindRank(int32_t id) {
    if (id >= 0)
        return 0;
    switch (id) {
        case kContactSysExtension:
            return 1;
        case kContactDevice:
            return 2;
        case kContactPersonal:
            return 3;
        case kContactCompany:
            return 4;
        default:
            return 5;
    }
}

}  // namespace

class ContactsMap::Index {
public:
    class Table {
    public:
        // Buckets at a load of at most one key each, with room for a few more keys (a prepared phonebook
        // takes the store's other records' keys without growing).
        void reserve(size_t n) {
            n += n / 8 + 64;
            size_t size = 64;
            while (size < n)
                size *= 2;
            m_nodes.reserve(n);
            if (size > m_heads.size())
                rehash(size);
        }
        void add(uint64_t key, uint32_t slot) {
            if (m_nodes.size() + 1 > m_heads.size())
                rehash(std::max<size_t>(64, m_heads.size() * 2));
            const size_t b = bucket(key);
            m_nodes.push_back(Node{key, slot, m_heads[b]});
            m_heads[b] = static_cast<int32_t>(m_nodes.size() - 1);
        }
        template <typename Fn>
        void find(uint64_t key, Fn&& fn) const {
            if (m_heads.empty())
                return;
            for (int32_t i = m_heads[bucket(key)]; i >= 0; i = m_nodes[i].next) {
                if (m_nodes[i].key == key)
                    fn(m_nodes[i].slot);
            }
        }
        bool empty() const { return m_nodes.empty(); }
        size_t size() const { return m_nodes.size(); }
        // Moves every entry's slot by `offset`; buckets depend on keys only.
        void shift(uint32_t offset) {
            for (Node& n : m_nodes)
                n.slot += offset;
        }

    private:
        struct Node {
            uint64_t key;
            uint32_t slot;
            int32_t next;
        };
        size_t bucket(uint64_t key) const { return (key ^ (key >> 32)) & (m_heads.size() - 1); }
        void rehash(size_t size) {
            m_heads.assign(size, -1);
            for (size_t i = 0; i < m_nodes.size(); ++i) {
                const size_t b = bucket(m_nodes[i].key);
                m_nodes[i].next = m_heads[b];
                m_heads[b] = static_cast<int32_t>(i);
            }
        }
        std::vector<int32_t> m_heads;
        std::vector<Node> m_nodes;
    };

    uint64_t generation = 0;
    Table exact;       // the numbers an exact match compares, in the form the caller dials
    Table extensions;  // bare extensions
    // Last 6 characters of every extension and phone: also finds every stored value of 6 characters or
    // more that ends a longer number, since such a value ends in the same 6 characters.
    Table tails;
    Table ids;                        // contact ids above 0
    std::array<Table, 3> shortTails;  // last 3, 4, 5 characters; built on first use
    bool shortTailsBuilt = false;

    // Sizes every table for the records about to be added.
    void reserveFor(const std::vector<ContactPtr>& records) {
        size_t nExact = 0, nExt = 0, nTails = 0, nIds = 0;
        for (const ContactPtr& c : records) {
            if (!c)
                continue;
            const bool pValid = c->bridge() && !c->bridge()->m_prefix().isEmpty();
            auto raw = [&](const QString& v) { nTails += v.size() >= 6; };
            if (!c->extension().isNull()) {
                ++nExt;
                ++nExact;
                raw(c->extension());
            }
            for (int i = 0; i < ContactPhonebookItem::PhoneCount; ++i) {
                if (c->phone(i).isEmpty())
                    continue;
                nExact += pValid ? 2 : 1;
                raw(c->phone(i));
            }
            nIds += c->contactid > 0;
        }
        exact.reserve(nExact);
        extensions.reserve(nExt);
        tails.reserve(nTails);
        ids.reserve(nIds);
    }

    void add(const ContactPhonebookItem& c, uint32_t slot) {
        static const QString none;
        const QString& p = c.bridge() ? c.bridge()->m_prefix() : none;
        const bool pValid = !p.isEmpty();
        const QString& ext = c.extension();
        if (!ext.isNull()) {
            const uint64_t k = keyOf(ext);
            extensions.add(k, slot);
            exact.add(pValid ? keyOf(p, ext) : k, slot);
            addRaw(ext, slot);
        }
        for (int i = 0; i < ContactPhonebookItem::PhoneCount; ++i) {
            const QString& s = c.phone(i);
            if (s.isEmpty())
                continue;
            if (pValid) {
                exact.add(keyOf(p, s), slot);
                if (!s.startsWith(p))
                    exact.add(keyOf(s), slot);
            } else {
                exact.add(keyOf(s), slot);
            }
            addRaw(s, slot);
        }
        if (c.contactid > 0)
            ids.add(keyOfId(c.contactid), slot);
        if (shortTailsBuilt)
            addShort(c, slot);
    }

    // For records that moved `offset` places back in the store. Short tails are not built yet.
    void shiftSlots(uint32_t offset) {
        if (offset == 0)
            return;
        exact.shift(offset);
        extensions.shift(offset);
        tails.shift(offset);
        ids.shift(offset);
    }

    void addShort(const ContactPhonebookItem& c, uint32_t slot) {
        auto one = [&](const QString& v) {
            for (int k = 3; k <= 5; ++k) {
                if (v.size() >= k)
                    shortTails[k - 3].add(keyOf(QStringView(v).right(k)), slot);
            }
        };
        if (tools::stringIsValid(c.extension()))
            one(c.extension());
        for (int i = 0; i < ContactPhonebookItem::PhoneCount; ++i) {
            if (tools::stringIsValid(c.phone(i)))
                one(c.phone(i));
        }
    }

private:
    void addRaw(const QString& v, uint32_t slot) {
        if (v.size() >= 6)
            tails.add(keyOf(QStringView(v).right(6)), slot);
    }
};
