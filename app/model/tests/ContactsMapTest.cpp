// The contacts store: number resolution, the resolved-number cache, store updates and concurrent readers.
#include "app/model/ContactsMap.h"
#include "app/model/DeviceAddressBook.h"
#include "app/model/NSBridge.h"
#include "app/model/tests/FakeModelServices.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <thread>

namespace {

ContactPtr contact(int32_t id, const char* ext, const char* mobile = nullptr,
                   const BridgePtr& bridge = nullptr) {
    auto c = ContactPhonebookItem::create();
    c->contactid = id;
    c->kelvoid = id > 0 ? id : -1;
    if (ext)
        c->setExtension(S(ext));
    if (mobile)
        c->setDef_mobile(S(mobile));
    if (bridge)
        c->setBridge(bridge);
    return c;
}

QString randomDigits(QRandomGenerator& rng, int n) {
    QString s;
    for (int i = 0; i < n; ++i)
        s += QChar(u'0' + rng.bounded(10));
    return s;
}

// Where a record stands in a list of the store's records; -1 for none.
std::ptrdiff_t positionIn(const std::vector<ContactPtr>& v, const ContactPtr& c) {
    return c ? std::find(v.begin(), v.end(), c) - v.begin() : -1;
}

BridgePtr bridge(bool local, const char* vex, const char* prefix, int digits = 3) {
    auto b = std::make_shared<NSBridge>();
    b->m_bLocal = local;
    b->m_vex = S(vex);
    b->m_name = S(local ? "Office" : "Branch");
    b->setPrefix(S(prefix));
    b->m_nDigits = digits;
    return kept(b);
}

class ContactsMapTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { store.setIndexEnabled(GetParam()); }
    void add(std::initializer_list<ContactPtr> list) {
        std::vector<ContactPtr> v(list);
        store.addContacts(v, false);
    }
    QString resolvedExtension(const char* number) {
        ContactPtr c = store.lookupNumber(S(number), true);
        return c ? c->extension() : S("-");
    }

    FakeModelServices svc;
    ContactsMap store;
};

// Both matchers (the indexed one and the plain scan of the store) must give the same answers.
INSTANTIATE_TEST_SUITE_P(Matchers, ContactsMapTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Indexed" : "Scan"; });

TEST_P(ContactsMapTest, StarCodesAndGuessLengths) {
    add({contact(1, "101", "4912345"), contact(2, "102", "123456"), contact(3, "103", "5551234"),
         contact(4, "104", "0012345678"), contact(5, "105", "00123")});
    struct Case {
        const char* number;
        const char* ext;  // resolved extension, "-" for none
    } const cases[] = {
        {"*5101", "101"},    // star code and one character removed, then an exact match
        {"*7101", "101"},    // "*7..." is looked up unchanged; only the guess drops "*7" and finds 101
        {"*51", "-"},        // three characters: unchanged, and too short to guess
        {"*5123", "-"},      // looked up as 123: below the guess minimum of 6
        {"23456", "-"},      // 5 digits without leading zero: below the guess minimum
        {"123456", "102"},   // exact
        {"0551234", "103"},  // 7 digits, one leading zero: guessed as 551234, the tail of 5551234
        {"012345", "-"},     // one leading zero leaves 5 digits: too short
        {"0012345678", "104"}, {"0000", "-"},  // zeros only
    };
    for (const Case& k : cases) {
        EXPECT_EQ(resolvedExtension(k.number), S(k.ext)) << k.number;
    }
    // In the matcher itself a 5-character number beginning with "*" is guessed without its first two.
    ContactPtr viaMatcher = store.lookupNumber2(S("*9123"));
    ASSERT_TRUE(viaMatcher);
    EXPECT_EQ(viaMatcher->extension(), S("105"));
}

TEST_P(ContactsMapTest, StarCodeRecordsTheDialledFormAndCachesUnderIt) {
    add({contact(1, "101")});
    ContactPtr c = store.lookupNumber(S("*5101"), false);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->strMatchNumber(), S("*5101"));
    EXPECT_EQ(store.cacheSize(), 1u);
    // The store's own record is not written by a lookup.
    EXPECT_TRUE(store.contacts()[0]->strMatchNumber().isNull());
}

TEST_P(ContactsMapTest, CandidatePreferenceAndExtensionMatchWinsAtOnce) {
    auto company = contact(kContactCompany, nullptr, "0170");
    auto personal = contact(kContactPersonal, nullptr, "0170");
    add({company, personal});
    EXPECT_EQ(store.lookupNumber2(S("0170")), personal);
    auto ext = contact(5, "300", "0170");
    add({ext});
    EXPECT_EQ(store.lookupNumber2(S("0170")), ext);

    // An earlier contact matching on a phone loses to a later one matching on its extension.
    auto byPhone = contact(6, "600", "777777");
    auto byExt = contact(7, "777777");
    add({byPhone, byExt});
    ContactMatch m;
    EXPECT_EQ(store.lookupNumber2(S("777777"), &m), byExt);
    EXPECT_TRUE(m.source.isNull());
}

TEST_P(ContactsMapTest, CacheAnswersTheSameCopyUntilBypassed) {
    auto c = contact(1, "101", "0170");
    add({c});
    ContactPtr a = store.lookupNumber(S("0170"), false);
    ContactPtr b = store.lookupNumber(S("0170"), false);
    ASSERT_TRUE(a);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);  // a copy, not the store's record
    EXPECT_EQ(a->strMatchSource(), S("T(.nc.mobile)"));
    ContactPtr fresh = store.lookupNumber(S("0170"), true);
    EXPECT_NE(fresh, a);
    EXPECT_EQ(store.lookupNumber(S("0170"), false), fresh);  // the bypass overwrote the entry
}

TEST_P(ContactsMapTest, BridgedNumberWithoutContactBecomesPseudoContact) {
    auto branch = bridge(false, "800", "8");
    svc.bridgeForNumber = [branch](const QString& n) {
        return n.startsWith(QLatin1Char('8')) ? branch : nullptr;
    };
    add({contact(1, "101")});
    ContactPtr p = store.lookupNumber(S("8101"), false);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->extension(), S("101"));
    EXPECT_EQ(p->bridge(), branch);
    EXPECT_TRUE(p->bExtensionDeleted);
    EXPECT_EQ(store.lookupNumber(S("8101"), false), p);

    ContactsMap closing;
    svc.closing = true;
    EXPECT_FALSE(closing.lookupNumber(S("8101"), false));
    EXPECT_EQ(closing.cacheSize(), 0u);
}

TEST_P(ContactsMapTest, BridgedAndInternationalForms) {
    auto branch = bridge(false, "800", "8");
    auto local = bridge(true, nullptr, nullptr);
    auto remote = contact(10, "101", "791234567", branch);
    auto mine = contact(11, "101", nullptr, local);
    add({remote, mine});
    struct Case {
        const char* number;
        ContactPtr want;
    } const cases[] = {
        {"8101", remote},           // prefixed extension of the bridge
        {"101", mine},              // the bare extension is the local one
        {"791234567", remote},      // the phone as stored
        {"8791234567", remote},     // the phone behind the bridge prefix
        {"+41791234567", remote},   // international: the stored phone is its tail
        {"0041791234567", remote},  // the same with "00"
        {"8+41791234567", remote},  // international behind the bridge prefix
        {"041791234567", nullptr},  // a single leading 0 is not international
        {"1234567", remote},        // a short number matches the tail of a stored phone
        {"34567", nullptr},         // below the guess minimum
    };
    for (const Case& k : cases) {
        EXPECT_EQ(store.lookupNumber2(S(k.number)), k.want) << k.number;
    }
    ContactMatch m;
    store.lookupNumber2(S("8+41791234567"), &m);
    EXPECT_EQ(m.number, S("8791234567"));
    EXPECT_EQ(m.source, S("T(.nc.mobile)"));
    EXPECT_EQ(store.lookupBridgeFormattedNumber2(S("101@800")), remote);
    EXPECT_EQ(store.lookupBridgeFormattedNumber2(S("101")), mine);
    EXPECT_EQ(store.lookupLocalExtension(S("101")), mine);
    EXPECT_FALSE(store.lookupLocalExtension(S("")));
    ContactPtr cached = store.lookupBridgeFormattedNumber(S("101@800"));
    EXPECT_EQ(cached, remote);                                           // the store's own record...
    EXPECT_NE(store.lookupBridgeFormattedNumber(S("101@800")), remote);  // ...then the cached copy
}

TEST_P(ContactsMapTest, StoreUpdatesByAction) {
    auto branch = bridge(false, "800", "8");
    auto e1 = contact(1, "101", "0170");
    auto e2 = contact(2, "102", nullptr, branch);
    auto sys = contact(kContactSysExtension, "700");
    auto pb = contact(kContactPersonal, nullptr, "0999999");
    add({e1, e2, sys, pb});
    ASSERT_TRUE(store.lookupNumber(S("0999999"), false));
    ASSERT_TRUE(store.lookupNumber(S("700"), false));
    ASSERT_TRUE(store.lookupNumber(S("101"), false));

    // a number that found nothing is found once a contact with it arrives or a stored record takes it
    EXPECT_FALSE(store.lookupNumber2(S("0555555")));
    add({contact(kContactCompany, nullptr, "0555555")});
    EXPECT_TRUE(store.lookupNumber2(S("0555555")));
    EXPECT_FALSE(store.lookupNumber2(S("0444444")));
    store.modify(e1, [](ContactPhonebookItem& c) { c.setOpt_home(S("0444444")); });
    EXPECT_EQ(store.lookupNumber2(S("0444444")), e1);
    // rewriting a stored number with the value it holds does not invalidate the index
    const uint64_t generation = ContactPhonebookItem::numbersGeneration();
    store.modify(e1, [](ContactPhonebookItem& c) { c.setExtension(S("101")); });
    EXPECT_EQ(ContactPhonebookItem::numbersGeneration(), generation);
    // change: a stored record's new number is found at once, the old one no longer
    store.modify(e1, [](ContactPhonebookItem& c) { c.setExtension(S("111")); });
    EXPECT_EQ(store.lookupNumber2(S("111")), e1);
    EXPECT_FALSE(store.lookupNumber2(S("101")));
    // a bridge prefix change reaches every contact of the bridge
    branch->setPrefix(S("7"));
    EXPECT_EQ(store.lookupNumber2(S("7102")), e2);
    EXPECT_FALSE(store.lookupNumber2(S("8102")));

    // delete by id
    EXPECT_FALSE(store.lookupNumberById(2, branch.get(), true));
    EXPECT_FALSE(store.lookupNumberById(2, branch.get(), false));
    EXPECT_EQ(store.lookupNumberById(1, nullptr, false), e1);

    // full replace of the phonebook: phonebook cache entries go, extension entries stay
    std::vector<ContactPtr> fresh{contact(kContactCompany, nullptr, "0888888")};
    store.addContacts(fresh, true);
    EXPECT_TRUE(fresh.empty());
    EXPECT_EQ(store.count(), 3u);
    EXPECT_FALSE(store.lookupNumber2(S("0999999")));
    EXPECT_TRUE(store.lookupNumber2(S("0888888")));
    EXPECT_EQ(store.cacheSize(), 2u);  // "700" and "101" remain

    // clearExtensions keeps the cache entry of the system extension until the next refresh
    store.clearExtensions();
    EXPECT_TRUE(store.lookupNumber(S("700"), false));
    store.updateContactsView(true);
    EXPECT_FALSE(store.lookupNumber(S("700"), false));
    EXPECT_TRUE(svc.calls.contains(S("contactsTab:2")));

    std::vector<ContactPtr> none;
    store.addContacts(none, true);  // an empty list with clear still removes the phonebook
    EXPECT_EQ(store.count(), 1u);
    store.removeAllContacts();
    EXPECT_EQ(store.count(), 0u);
    EXPECT_EQ(store.cacheSize(), 0u);
    EXPECT_FALSE(store.lookupNumber2(S("111")));
}

// The views of one refresh share one list; it is built anew only when a record comes or goes.
TEST_P(ContactsMapTest, ViewsShareOneListUntilTheMembershipChanges) {
    auto e1 = contact(1, "101");
    auto pb = contact(kContactPersonal, nullptr, "0999999");
    add({e1, pb});
    std::vector<const std::vector<ContactPtr>*> seen;
    svc.onContactsList = [&seen](const std::vector<ContactPtr>& list) { seen.push_back(&list); };
    store.updateContactsView(false);
    store.updateChatSettingsWindow();
    store.updateChatComposerWindow();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_EQ(seen[1], seen[2]);
    const ContactsMap::ContactList before = store.sharedContacts();
    EXPECT_EQ(*before, (std::vector<ContactPtr>{e1, pb}));
    // A changed field keeps the list (the views read the records themselves).
    store.modify(e1, [](ContactPhonebookItem& c) { c.setExtension(S("111")); });
    EXPECT_EQ(store.sharedContacts(), before);

    struct Change {
        const char* what;
        std::function<void()> run;
        std::vector<ContactPtr> expected;
    };
    auto added = contact(kContactCompany, nullptr, "0555555");
    const std::vector<Change> changes = {
        {"added", [&] { add({added}); }, {e1, pb, added}},
        {"deleted by id", [&] { store.lookupNumberById(1, nullptr, true); }, {pb, added}},
        {"phonebook replaced",
         [&] {
             std::vector<ContactPtr> none;
             store.addContacts(none, true);
         },
         {}},
    };
    for (const Change& change : changes) {
        const ContactsMap::ContactList old = store.sharedContacts();
        const std::vector<ContactPtr> oldContent = *old;
        change.run();
        const ContactsMap::ContactList now = store.sharedContacts();
        EXPECT_NE(now, old) << change.what;
        EXPECT_EQ(*now, change.expected) << change.what;
        // The list handed out before stays as it was for whoever still reads it.
        EXPECT_EQ(*old, oldContent) << change.what;
    }
    svc.onContactsList = nullptr;
}

TEST_P(ContactsMapTest, RefreshFindsStaleContacts) {
    auto branch = bridge(false, "800", "8");
    auto stored = contact(5, "105", nullptr, branch);
    add({stored});
    EXPECT_EQ(store.lookupContactForRefresh(stored), stored);
    EXPECT_EQ(store.lookupContactForRefresh(stored->copy()), stored);
    auto other = contact(5, "105", nullptr, bridge(false, "800", "8"));  // another bridge object, same vex
    EXPECT_EQ(store.lookupContactForRefresh(other), stored);
    auto elsewhere = contact(5, "105", nullptr, bridge(false, "900", "9"));
    EXPECT_FALSE(store.lookupContactForRefresh(elsewhere));
}

TEST_P(ContactsMapTest, EmailAndDeviceImport) {
    auto c = contact(1, "101");
    c->setDef_email(S("Anna@Example.com"));
    add({c, contact(2, "102")});
    EXPECT_EQ(store.lookupEmail(S("anna@example.COM")), c);
    DeviceAddressBook book;
    book.m_contacts.push_back(contact(kContactDevice, nullptr, "0123456"));
    book.importContacts();  // reads no address book
    store.importDeviceContacts(book);
    EXPECT_EQ(store.count(), 2u);
}

// The indexed matcher answers exactly as a scan of the store does, on random stores and numbers.
TEST(ContactsMapIndex, AgreesWithScanOnRandomData) {
    FakeModelServices svc;
    QRandomGenerator rng(42);
    auto branch = bridge(false, "800", "8");
    ContactsMap indexed, scanned;
    scanned.setIndexEnabled(false);
    std::vector<ContactPtr> a, b;
    for (int i = 0; i < 400; ++i) {
        auto c = ContactPhonebookItem::create();
        c->contactid = (i % 5 == 0) ? kContactPersonal : i + 1;
        c->setExtension(QString::number(100 + rng.bounded(60)));
        c->setDef_mobile((i % 3 ? QStringLiteral("00") : QStringLiteral("+")) +
                         randomDigits(rng, 6 + rng.bounded(6)));
        c->setOpt_home(QStringLiteral("0") + randomDigits(rng, 5 + rng.bounded(4)));
        if (i % 4 == 0)
            c->setBridge(branch);
        a.push_back(c);
        b.push_back(c->copy());
    }
    indexed.addContacts(a, false);
    scanned.addContacts(b, false);
    const auto all = indexed.contacts();
    const auto allScanned = scanned.contacts();
    for (int i = 0; i < 1500; ++i) {
        QString n;
        const ContactPtr& src = all[rng.bounded(static_cast<int>(all.size()))];
        switch (rng.bounded(6)) {
            case 0:
                n = src->getFullExtension();
                break;
            case 1:
                n = src->def_mobile().right(3 + rng.bounded(8));
                break;
            case 2:
                n = QStringLiteral("+41") + src->def_mobile().right(8 + rng.bounded(3));
                break;
            case 3:
                n = QStringLiteral("8") + src->opt_home();
                break;
            case 4:
                n = QStringLiteral("*5") + src->extension();
                break;
            default:
                n = randomDigits(rng, 1 + rng.bounded(13));
        }
        ContactMatch mi, ms;
        const auto ci = indexed.lookupNumber2(n, &mi);
        const auto cs = scanned.lookupNumber2(n, &ms);
        ASSERT_EQ(positionIn(all, ci), positionIn(allScanned, cs)) << n.toStdString();
        EXPECT_EQ(mi.source, ms.source) << n.toStdString();
        EXPECT_EQ(mi.number, ms.number) << n.toStdString();
    }
}

// A phonebook prepared off the main thread and swapped in leaves the store as addContacts with clear does:
// the same records in the same order, the same answers, the old phonebook's cache entries gone, and only the
// stored records marked as such.
TEST(ContactsMapPreparedPhonebook, SwapMatchesAddWithClear) {
    FakeModelServices svc;
    QRandomGenerator rng(7);
    auto branch = bridge(false, "800", "8");
    ContactsMap swapped, added;
    std::vector<ContactPtr> a, b, oldBook;
    for (int i = 0; i < 300; ++i) {
        const int kind = i % 4;  // extension, bridged extension, device contact, old phonebook entry
        auto c = contact(kind == 2 ? kContactDevice : (kind == 3 ? kContactCompany : i + 1),
                         kind < 2 ? QString::number(100 + i).toUtf8().constData() : nullptr,
                         (S("0") + randomDigits(rng, 6 + rng.bounded(5))).toUtf8().constData(),
                         kind == 1 ? branch : nullptr);
        if (kind == 3)
            oldBook.push_back(c);
        a.push_back(c);
        b.push_back(c->copy());
    }
    swapped.addContacts(a, false);
    added.addContacts(b, false);
    ASSERT_TRUE(swapped.lookupNumber(oldBook[0]->def_mobile(), false));  // a cache entry of the old phonebook

    std::vector<ContactPtr> fresh, copies;
    for (int i = 0; i < 500; ++i) {
        auto c = contact(i % 2 ? kContactCompany : kContactPersonal, nullptr,
                         (S("+49") + randomDigits(rng, 8 + rng.bounded(4))).toUtf8().constData());
        c->setOpt_home(S("0") + randomDigits(rng, 7));
        fresh.push_back(c);
        if (i != 17)  // left out below, as a phonebook extension that an existing contact takes
            copies.push_back(c->copy());
    }
    ContactsMap::PreparedPhonebook prepared(fresh);
    const ContactPtr dropped = prepared.record(17);
    prepared.drop(17);
    ContactsMap::Removed removed;
    swapped.replacePhonebook(prepared, removed);
    added.addContacts(copies, true);

    EXPECT_FALSE(dropped->isInStore());
    EXPECT_TRUE(oldBook[0]->isInStore());  // until forgotten
    removed.forget();
    EXPECT_TRUE(removed.records().empty());
    for (const ContactPtr& c : oldBook)
        EXPECT_FALSE(c->isInStore());
    EXPECT_EQ(swapped.cacheSize(), 0u);

    const auto all = swapped.contacts();
    const auto allAdded = added.contacts();
    ASSERT_EQ(all.size(), allAdded.size());
    for (size_t i = 0; i < all.size(); ++i) {
        ASSERT_TRUE(all[i]->isInStore());
        ASSERT_EQ(all[i]->getFullExtension(), allAdded[i]->getFullExtension()) << i;
        ASSERT_EQ(all[i]->def_mobile(), allAdded[i]->def_mobile()) << i;
    }
    for (int i = 0; i < 1000; ++i) {
        const ContactPtr& src = all[rng.bounded(static_cast<int>(all.size()))];
        QString n;
        switch (rng.bounded(4)) {
            case 0:
                n = src->getFullExtension();
                break;
            case 1:
                n = src->def_mobile().right(4 + rng.bounded(8));
                break;
            case 2:
                n = src->opt_home();
                break;
            default:
                n = randomDigits(rng, 3 + rng.bounded(10));
        }
        ASSERT_EQ(positionIn(all, swapped.lookupNumber2(n)), positionIn(allAdded, added.lookupNumber2(n)))
            << n.toStdString();
    }
    // A later change of a swapped-in record's number still reaches the index.
    swapped.modify(all.back(), [](ContactPhonebookItem& c) { c.setOpt_home(S("0777777")); });
    EXPECT_EQ(swapped.lookupNumber2(S("0777777")), all.back());
}

// Background readers resolve numbers while the main thread changes the store.
TEST(ContactsMapThreads, ConcurrentLookupsDuringUpdates) {
    FakeModelServices svc;
    ContactsMap store;
    std::vector<ContactPtr> initial;
    for (int i = 0; i < 200; ++i) {
        initial.push_back(contact(i + 1, QString::number(1000 + i).toUtf8().constData(), nullptr));
    }
    store.addContacts(initial, false);
    std::atomic<bool> stop{false};
    std::atomic<int> found{0};
    std::atomic<int> running{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t) {
        readers.emplace_back([&, t] {
            int i = t;
            bool counted = false;
            while (!stop.load()) {
                const QString n = QString::number(1000 + (i++ % 200));
                if (store.lookupNumber(n, i % 2 == 0))
                    found.fetch_add(1);
                store.lookupBridgeFormattedNumber(n);
                if (!counted) {
                    counted = true;
                    running.fetch_add(1);
                }
            }
        });
    }
    // The updates race the readers only once each has looked up (a loaded machine may start them late).
    while (running.load() < 3)
        std::this_thread::yield();
    for (int round = 0; round < 200; ++round) {
        std::vector<ContactPtr> more{contact(kContactCompany, nullptr, "0170000000")};
        store.addContacts(more, true);
        const auto list = store.contacts();
        store.modify(list[round % 100], [round](ContactPhonebookItem& c) {
            c.group = QString::number(round);
            c.setOpt_home(QString::number(500000 + round));
        });
        store.updateContactsView(round % 10 == 0);
    }
    stop = true;
    for (auto& r : readers)
        r.join();
    EXPECT_GT(found.load(), 0);
    EXPECT_EQ(store.count(), 201u);
}

}  // namespace
