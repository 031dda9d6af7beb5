// Names, number forms and number matching of a contact.
#include "app/model/ContactPhonebookItem.h"
#include "app/model/NSBridge.h"
#include "app/model/PickedNumber.h"
#include "app/model/SelectablePhone.h"
#include "app/model/tests/FakeModelServices.h"

#include <gtest/gtest.h>

namespace {

// Checks how a contact turns its names, numbers and bridge into display text, dialable numbers and
// match results. Each test builds fresh records, fills them, and compares the strings they return;
// settings made on the fixture's fake services, such as the sort order, reach the record without
// being passed in. Table tests run one expectation per row. A bridge made by this helper carries a
// prefix, a virtual extension and a name, and the number and name forms differ in which of the
// three they use.
BridgePtr remoteBridge(const char* prefix, const char* vex = "800", const char* name = "Branch") {
    auto b = std::make_shared<NSBridge>();
    b->m_name = S(name);
    b->m_vex = S(vex);
    b->setPrefix(S(prefix));
    return kept(b);
}

class ContactMatchTest : public ::testing::Test {
protected:
    FakeModelServices svc;
};

TEST_F(ContactMatchTest, DisplayNamesByForm) {
    auto c = ContactPhonebookItem::create();
    // Equal first and last names collapse into one for the general display name, while the
    // contacts form keeps both.
    c->firstname = S("Anna");
    c->lastname = S("Anna");
    EXPECT_EQ(c->getDisplayName(), S("Anna"));
    EXPECT_EQ(c->getDisplayNameForContacts(), S("Anna Anna"));

    c->lastname = S("Berg");
    // The sort setting turns the name round for the presence form only; getDisplayName stays first
    // name first.
    svc.sortBy = 2;
    EXPECT_EQ(c->getDisplayNameForPresence(), S("Berg Anna"));
    EXPECT_EQ(c->getDisplayName(), S("Anna Berg"));

    auto bare = ContactPhonebookItem::create();
    EXPECT_EQ(bare->getDisplayName(), S(""));
    // QString equality treats null and empty as the same, so the comparison above would also pass
    // for a null result. This line pins down that a record without names or numbers returns a
    // non-null text.
    EXPECT_FALSE(bare->getDisplayName().isNull());
    // With no name set, a phone number stands in for the general display name, but
    // getDisplayNameForDisplay does not fall back to it.
    bare->setOpt_home(S("555"));
    EXPECT_EQ(bare->getDisplayName(), S("555"));
    EXPECT_EQ(bare->getDisplayNameForDisplay(), S(""));

    auto ext = ContactPhonebookItem::create();
    ext->setExtension(S("101"));
    ext->setBridge(remoteBridge("8"));
    EXPECT_EQ(ext->getDisplayNameBridged(), S("101@Branch"));
    EXPECT_EQ(ext->getDisplayName(), S("101"));
    // The bridge name is added only while the extension stands in for a missing name: 101@Branch
    // becomes plain Bo.
    ext->firstname = S("Bo");
    EXPECT_EQ(ext->getDisplayNameBridged(), S("Bo"));
}

// Sort names and the chat name join first and last name alike; only a null name counts as absent.
TEST_F(ContactMatchTest, SortAndChatNamesFromFirstAndLastName) {
    // A null name is skipped together with its joining space. The company never enters the sort
    // names; the chat name uses it only when both names are null, and falls back to the extension
    // 101 when the company is null too.
    struct Case {
        const char* first;
        const char* last;
        const char* company;
        const char* firstLast;
        const char* lastFirst;
        const char* chat;
    } cases[] = {
        {"Anna", "Berg", nullptr, "Anna Berg", "Berg Anna", "Anna Berg"},
        {"Anna", "Anna", nullptr, "Anna", "Anna", "Anna"},
        {"Anna", nullptr, "Acme", "Anna", "Anna", "Anna"},
        {nullptr, "Berg", "Acme", "Berg", "Berg", "Berg"},
        {"", "Berg", nullptr, " Berg", "Berg ", " Berg"},
        {nullptr, nullptr, "Acme", "", "", "Acme"},
        {nullptr, nullptr, nullptr, "", "", "101"},
    };
    for (const Case& k : cases) {
        // Puts the row's names into the failure output, since the checks in the loop do not print
        // them otherwise.
        SCOPED_TRACE(testing::Message() << (k.first ? k.first : "-") << "/" << (k.last ? k.last : "-"));
        auto c = ContactPhonebookItem::create();
        c->setExtension(S("101"));
        c->firstname = S(k.first);
        c->lastname = S(k.last);
        c->setCompany(S(k.company));
        EXPECT_EQ(c->getSortFirstLast(), S(k.firstLast));
        EXPECT_FALSE(c->getSortFirstLast().isNull());
        EXPECT_EQ(c->getSortLastFirst(), S(k.lastFirst));
        EXPECT_FALSE(c->getSortLastFirst().isNull());
        EXPECT_EQ(c->getChatFormattedName(), S(k.chat));
    }

    auto bridged = ContactPhonebookItem::create();
    bridged->setExtension(S("101"));
    bridged->setBridge(remoteBridge("8"));
    EXPECT_EQ(bridged->getChatFormattedName(), S("101@Branch"));
    bridged->firstname = S("Anna");
    bridged->lastname = S("Berg");
    // Unlike getDisplayNameBridged, the chat name keeps the bridge suffix even when real names are
    // set.
    EXPECT_EQ(bridged->getChatFormattedName(), S("Anna Berg@Branch"));
}

TEST_F(ContactMatchTest, NumberFormsWithBridge) {
    auto c = ContactPhonebookItem::create();
    c->setExtension(S("101"));
    c->setDef_mobile(S("0170"));
    EXPECT_EQ(c->getFullExtension(), S("101"));
    EXPECT_EQ(c->getBridgedExtension(), S("101"));
    // Prefix, virtual extension and name all differ so that each result shows which one was used:
    // 8101 is built from the prefix, 101@800 from the virtual extension and 101@Branch from the
    // name.
    c->setBridge(remoteBridge("8", "800", "Branch"));
    EXPECT_EQ(c->getFullExtension(), S("8101"));
    EXPECT_EQ(c->getBridgedExtension(), S("101@800"));
    EXPECT_EQ(c->getChatExtension(), S("101@Branch"));
    EXPECT_EQ(c->getChatFormattedExtension(), S("8101"));
    EXPECT_EQ(c->getFullMobile(), S("80170"));
    EXPECT_EQ(c->getPrefixedAnyNumber(S("55")), S("855"));
    // A null number stays null; prefixing it would otherwise yield a dialable-looking lone 8.
    EXPECT_TRUE(c->getPrefixedAnyNumber(QString()).isNull());
}

TEST_F(ContactMatchTest, IntExtensionSortsLeadingZerosLaterAndNeverWraps) {
    // Each leading zero puts another 9 in front of a five-zero offset, and the numeric value is
    // added to that. So 0101 gives 900000 + 101 = 900101, and 00101 gives 9900000 + 101 = 9900101.
    // This keeps 101, 0101 and 00101 apart and in that order.
    struct Case {
        const char* ext;
        int32_t want;
    } cases[] = {
        {"101", 101},
        {"0", 900000},
        {"00", 9900000},
        {"000", 99900000},
        {"0101", 900101},
        {"00101", 9900101},
        {"abc", 0},
        {"99999999999999999999", 2147483647},  // saturates instead of wrapping negative
        {"0009999999999", 2147483647},
    };
    for (const Case& k : cases) {
        auto c = ContactPhonebookItem::create();
        c->setExtension(S(k.ext));
        EXPECT_EQ(c->getIntExtension(), k.want) << k.ext;
    }
    // A record without an extension sorts as 0, the same as one whose extension is not numeric.
    EXPECT_EQ(ContactPhonebookItem::create()->getIntExtension(), 0);
}

// One lookup and what the record should remember afterwards: the label of the field that matched
// and the number stored as matched.
struct MatchCase {
    const char* prefix;  // bridge prefix, nullptr for none
    const char* number;
    bool matched;
    const char* source;  // label key, nullptr for an extension match or none
    const char* recorded;
};

// All rows search the same record: extension 101, mobile "0170 123" and other number 555. Behind a
// bridge with prefix 9 the phone matches with or without the prefix, but the extension only as
// 9101. The prefix alone matches nothing.
TEST_F(ContactMatchTest, ExactMatchTable) {
    const MatchCase cases[] = {
        {nullptr, "101", true, nullptr, "101"},
        {nullptr, "0170 123", true, ".nc.mobile", "0170 123"},
        {nullptr, "0170123", false, nullptr, nullptr},  // stored with a space: no normalisation
        {nullptr, "555", true, ".nc.other", "555"},
        {nullptr, "", false, nullptr, nullptr},
        {"9", "9101", true, nullptr, "9101"},
        {"9", "101", false, nullptr, nullptr},  // a bridged extension matches only prefixed
        {"9", "9", false, nullptr, nullptr},
        {"9", "90170 123", true, ".nc.mobile", "90170 123"},
        {"9", "0170 123", true, ".nc.mobile", "0170 123"},
    };
    for (const MatchCase& k : cases) {
        // A match writes its source and number into the record, so a record reused across rows
        // could carry an earlier result into a row that expects none.
        auto c = ContactPhonebookItem::create();
        c->setExtension(S("101"));
        c->setDef_mobile(S("0170 123"));
        c->setOpt_other(S("555"));
        if (k.prefix)
            c->setBridge(remoteBridge(k.prefix));
        EXPECT_EQ(c->isThisContactExact(S(k.number)), k.matched) << k.prefix << " " << k.number;
        // An extension match and a miss both leave the source without text, so callers cannot tell
        // them apart by the source alone; the recorded number differs.
        EXPECT_EQ(c->strMatchSource(), k.source ? svc.translate(S(k.source)) : QString()) << k.number;
        EXPECT_EQ(c->strMatchNumber(), S(k.recorded)) << k.number;
    }
}

TEST_F(ContactMatchTest, GuessMatchTable) {
    // A guess works in two directions. A short number matches when it is the tail of a stored one,
    // as 45 is of 145. A long international number, starting with + or 00, matches when the stored
    // number is its tail and has enough digits: 8 pass in the table, 7 do not. With a prefix the
    // recorded number begins with it: 170 against a stored 0170 records 8 + 0170 = 80170.
    struct GuessCase {
        const char* prefix;
        const char* stored;  // def_mobile
        const char* number;
        bool matched;
        const char* recorded;
    } const cases[] = {
        {nullptr, "145", "45", true, "145"},                                 // tail of a longer stored number
        {nullptr, "41791234568", "+41791234567", false, nullptr},            // long enough, but not its tail
        {nullptr, "79123456789", "+4179123456789", true, "+4179123456789"},  // 14 chars "+", stored 11
        {nullptr, "12345678", "001112345678", true, "001112345678"},         // 12 chars "00", stored 8
        {nullptr, "1234567", "0041111234567", false, nullptr},               // stored 7: too short
        {nullptr, "12345678", "0111112345678", false, nullptr},              // single 0: not international
        {nullptr, "123456789", "+1123456789", true, "+1123456789"},          // 11 characters, stored 9
        {"8", "79123456789", "8+4179123456789", true, "879123456789"},       // prefixed international
        {"8", "79123456789", "+4179123456789", true, "8+4179123456789"},     // international, prefix valid
        {"8", "0170", "170", true, "80170"},
    };
    for (const auto& k : cases) {
        auto c = ContactPhonebookItem::create();
        c->setDef_mobile(S(k.stored));
        if (k.prefix)
            c->setBridge(remoteBridge(k.prefix));
        EXPECT_EQ(c->isThisContactByGuess(S(k.number)), k.matched) << k.stored << " / " << k.number;
        // The recorded number and label are compared for hits only; this table says nothing about
        // their state after a miss.
        if (k.matched) {
            EXPECT_EQ(c->strMatchNumber(), S(k.recorded)) << k.number;
            EXPECT_EQ(c->strMatchSource(), svc.translate(S(".nc.mobile")));
        }
    }
    auto ext = ContactPhonebookItem::create();
    ext->setExtension(S("145"));
    EXPECT_TRUE(ext->isThisContactByGuess(S("45")));
    // The guess also covers the extension, and such a match carries no phone label.
    EXPECT_TRUE(ext->strMatchSource().isNull());
    // A 10-character international number never matches a shorter stored phone.
    auto ten = ContactPhonebookItem::create();
    // The stored 23456789 is the tail of +123456789 and has the 8 digits that suffice elsewhere,
    // so only the length of the searched number rejects it. With 11 characters, +1123456789
    // matches in the table.
    ten->setDef_mobile(S("23456789"));
    EXPECT_FALSE(ten->isThisContactByGuess(S("+123456789")));
}

TEST_F(ContactMatchTest, SearchListNeverRepeatsANumberAndMarksPrefixedOnes) {
    auto c = ContactPhonebookItem::create();
    c->firstname = S("Anna");
    c->setExtension(S("101"));
    c->setDef_mobile(S("0170"));
    c->setOpt_home(S("0170"));  // same number twice: listed once, under the first label
    c->setOpt_pager(S("999"));
    std::vector<SearchMatch> out;
    // The name matches regardless of case, and a name match lists the contact's numbers even
    // though none of them contains the text.
    c->lookupGetSearchMatches(out, S("ann"));
    ASSERT_EQ(out.size(), 3u);
    EXPECT_TRUE(out[0].m_bIsExtension);
    EXPECT_EQ(out[0].m_displayName, S("Anna 101"));
    EXPECT_EQ(out[1].m_displayName, S("Anna 0170"));
    // The pager row carries its label in brackets, whereas the extension and mobile rows show just
    // name and number.
    EXPECT_EQ(out[2].m_displayName, S("Anna 999 (T(.nc.pager))"));
    EXPECT_FALSE(out[0].m_bPrefixed);

    out.clear();
    // An empty search text lists nothing, rather than matching every name.
    c->lookupGetSearchMatches(out, S(""));
    EXPECT_TRUE(out.empty());
    c->lookupGetSearchMatches(out, S("99"));  // name does not match: only numbers containing the text
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].m_number, S("999"));

    c->setBridge(remoteBridge("8"));
    out.clear();
    c->lookupGetSearchMatches(out, S("Anna"));
    ASSERT_FALSE(out.empty());
    // Behind a bridge the row holds the number ready to dial, 8 + 101, and m_bPrefixed records
    // that the prefix is already in it.
    EXPECT_EQ(out[0].m_number, S("8101"));
    EXPECT_TRUE(out[0].m_bPrefixed);
    // A deleted extension removes the whole contact from the search, including its mobile and
    // pager numbers.
    c->bExtensionDeleted = true;
    out.clear();
    c->lookupGetSearchMatches(out, S("Anna"));
    EXPECT_TRUE(out.empty());
}

TEST_F(ContactMatchTest, PickedNumberPrefixesBridgedNumbersOnce) {
    auto c = ContactPhonebookItem::create();
    c->setExtension(S("101"));
    c->setBridge(remoteBridge("8"));
    // The prefix comes from the contact's bridge, so the same 101 picked without a contact stays
    // as it is.
    EXPECT_EQ(PickedNumber::create(S("101"), c)->getBridgedNumber(), S("8101"));
    EXPECT_EQ(PickedNumber::create(S("101"))->getBridgedNumber(), S("101"));
    EXPECT_TRUE(PickedNumber::create(S("101"))->bActivateUI);
    EXPECT_TRUE(PickedNumber::create(QString(), c)->getBridgedNumber().isNull());

    // A row of the search list already carries the prefix: the pick made from it dials 8101, not 88101.
    std::vector<SearchMatch> rows;
    c->firstname = S("Bo");
    c->lookupGetSearchMatches(rows, S("Bo"));
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(PickedNumber::fromSearchMatch(rows[0])->getBridgedNumber(), S("8101"));
}

TEST_F(ContactMatchTest, PhoneListsSkipOwnExtensionAndSelectFirst) {
    auto c = ContactPhonebookItem::create();
    c->setExtension(S("100"));
    c->setDef_mobile(S("0170"));
    c->setOpt_other(S("  "));
    c->setOpt_businessfax(S("123"));
    // The own extension 100 is not counted, which leaves the mobile and the blank number. The
    // count can therefore be higher than the number of rows fillPhones produces for the same
    // record.
    EXPECT_EQ(c->getPhonesCount(S("100")), 2);  // "  " is valid untrimmed, the fax never counts
    std::vector<SelectablePhone> phones;
    c->fillPhones(phones, S("100"));
    ASSERT_EQ(phones.size(), 1u);  // own extension and the blank number are left out
    EXPECT_TRUE(phones[0].m_bSelected);
    EXPECT_EQ(phones[0].getFullName(), S("0170 (T(.nc.mobile))"));
    // The vector still holds the earlier row; getting two rows, not three, shows that fillPhones
    // replaces the contents. With 999 as the own extension, 100 is now listed, ahead of the
    // mobile, and takes the selection.
    c->fillPhones(phones, S("999"));
    ASSERT_EQ(phones.size(), 2u);
    EXPECT_EQ(phones[0].m_name, S("T(.extension)"));
    EXPECT_FALSE(phones[1].m_bSelected);
    // Without a name the full name is just the display text, with no empty brackets after it.
    SelectablePhone plain;
    plain.m_display = S("5");
    EXPECT_EQ(plain.getFullName(), S("5"));
}

TEST_F(ContactMatchTest, IdentityTests) {
    auto b1 = remoteBridge("8", "800");
    auto b2 = remoteBridge("8", "800");
    auto c = ContactPhonebookItem::create();
    c->contactid = 7;
    c->kelvoid = 7;
    c->setExtension(S("101"));
    c->setBridge(b1);
    EXPECT_TRUE(c->isThisContactById(7, b2.get()));  // same virtual extension, another object
    // The id alone is not enough: a bridged contact does not match when the caller names no
    // bridge.
    EXPECT_FALSE(c->isThisContactById(7, nullptr));
    EXPECT_FALSE(c->isThisContactById(0, b1.get()));
    auto d = c->copy();
    EXPECT_TRUE(c->iSameExtensionContact(*d));
    // Only the extension changes here, while id and bridge stay as copied, so the extension alone
    // decides the result.
    d->setExtension(S("102"));
    EXPECT_FALSE(c->iSameExtensionContact(*d));
}

}  // namespace
