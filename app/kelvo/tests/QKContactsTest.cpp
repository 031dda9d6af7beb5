// Contact records of the API into model contacts.
#include <gtest/gtest.h>

#include "app/kelvo/QKContacts.h"
#include "app/model/RecordText.h"
#include "app/schema/GenericMessage.pb.h"

using namespace Kelvo::Notifications;
using kelvo::PhonebookKind;

namespace {

// Passed to every conversion below. Company and personal contacts are expected to carry it, while
// extensions come out with an empty group.
const QString kGroup = QStringLiteral("mobile");

// Gives each text field its own value, so two fields swapped by the conversion cannot cancel out.
// The data fields carry their slot number in the value ("a0" for slot 0), except slot 5, which
// holds an e-mail address because it ends up in opt_email().
Contact fullEntry(int type) {
    Contact c;
    c.set_id(42);
    c.set_action(FullUpdate);
    c.set_contacttype(ContactType(type));
    c.set_firstname("Anna");
    c.set_lastname("Berg");
    c.set_number("0170111");
    c.set_extensionnumber("105");
    c.set_company("ACME");
    c.set_addressnumberordata0("a0");
    c.set_addressnumberordata1("a1");
    c.set_addressnumberordata2("a2");
    c.set_addressnumberordata3("a3");
    c.set_addressnumberordata4("a4");
    c.set_addressnumberordata5("anna@example.org");
    c.set_addressnumberordata6("a6");
    c.set_addressnumberordata7("a7");
    c.set_addressnumberordata8("a8");
    c.set_addressnumberordata9("a9");
    return c;
}

}  // namespace

// Type 0 is a real kind (Extension), so a record without a type has to be told apart from it:
// unset must give Skip, just as the unhandled value 3 does.
TEST(QKContactsTest, KindFromContactType) {
    struct Case {
        int type;  // -1: unset
        PhonebookKind kind;
    } cases[] = {{-1, PhonebookKind::Skip},
                 {0, PhonebookKind::Extension},
                 {1, PhonebookKind::Company},
                 {2, PhonebookKind::Personal},
                 {3, PhonebookKind::Skip}};
    for (const Case& k : cases) {
        Contact c;
        // For -1 the setter is not called at all, which leaves the field absent instead of giving
        // it some number.
        if (k.type >= 0) {
            c.set_contacttype(ContactType(k.type));
        }
        EXPECT_EQ(kelvo::phonebookKind(c), k.kind) << k.type;
    }
}

// The record's id always lands in kelvoid, but contactid depends on the type: company and personal
// entries get a fixed marker constant, while an extension uses its own id, here 42, is flagged as
// a company extension and takes no group.
TEST(QKContactsTest, NewPhonebookContactMapsEveryField) {
    struct Case {
        int type;
        int32_t contactid;
        bool companyExtension;
        QString group;
    } cases[] = {
        {1, kContactCompany, false, kGroup}, {2, kContactPersonal, false, kGroup}, {0, 42, true, {}}};
    for (const Case& k : cases) {
        ContactPtr c = kelvo::newPhonebookContact(fullEntry(k.type), kGroup);
        SCOPED_TRACE(k.type);
        EXPECT_EQ(c->contactid, k.contactid);
        EXPECT_EQ(c->kelvoid, 42);
        EXPECT_EQ(c->bIsCompanyExtension, k.companyExtension);
        EXPECT_EQ(c->group, k.group);
        EXPECT_EQ(c->firstname, "Anna");
        EXPECT_EQ(c->lastname, "Berg");
        EXPECT_EQ(c->extension(), "105");
        EXPECT_EQ(c->company(), "ACME");
        // From here on the expected values show the slot order: the plain number becomes the
        // default mobile, then data slots 0 to 9 follow in the order mobile2, home, home2,
        // business, business2, email, other, business fax, home fax, pager.
        EXPECT_EQ(c->def_mobile(), "0170111");
        EXPECT_EQ(c->opt_mobile2(), "a0");
        EXPECT_EQ(c->opt_home(), "a1");
        EXPECT_EQ(c->opt_home2(), "a2");
        EXPECT_EQ(c->opt_business(), "a3");
        EXPECT_EQ(c->opt_business2(), "a4");
        EXPECT_EQ(c->opt_email(), "anna@example.org");
        EXPECT_EQ(c->opt_other(), "a6");
        EXPECT_EQ(c->opt_businessfax(), "a7");
        EXPECT_EQ(c->opt_homefax(), "a8");
        EXPECT_EQ(c->opt_pager(), "a9");
    }
}

// QString compares null and empty as equal, so isNull() is needed to see the difference. Both a
// text set to "" (first name, number) and one that was never set (the extension number) must
// become null.
TEST(QKContactsTest, EmptyTextsBecomeNull) {
    Contact c;
    c.set_id(1);
    c.set_contacttype(ContactCompany);
    c.set_firstname("");
    c.set_number("");
    ContactPtr item = kelvo::newPhonebookContact(c, kGroup);
    EXPECT_TRUE(item->firstname.isNull());
    EXPECT_TRUE(item->def_mobile().isNull());
    EXPECT_TRUE(item->extension().isNull());
}

// A record's names and numbers may share one allocation: each still reads as its own text, terminated where
// Qt code reads it as such, and a write to one or the end of the record leaves the others as they were.
TEST(QKContactsTest, NamesAndNumbersStayIndependentTexts) {
    struct Case {
        const char *first, *last, *ext, *number;
    };
    const Case cases[] = {
        {"Anna", "Berg", "105", "+4930123"},
        {"", "Berg", "", "0170"},
        {"Jörg", "Öz", "7", "+4930"},  // non-ASCII
        {"", "", "", ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.first);
        Contact c;
        c.set_id(3);
        c.set_contacttype(ContactCompany);
        c.set_firstname(k.first);
        c.set_lastname(k.last);
        c.set_extensionnumber(k.ext);
        c.set_number(k.number);
        ContactPtr item = kelvo::newPhonebookContact(c, kGroup);
        // Builds the expected text the way the conversion should: an empty source gives a null
        // QString, anything else is decoded as UTF-8.
        const auto text = [](const char* s) { return *s ? QString::fromUtf8(s) : QString(); };
        EXPECT_EQ(item->firstname, text(k.first));
        // The comparison above would also pass for an empty but non-null text, so nullness is
        // checked on its own.
        EXPECT_EQ(item->firstname.isNull(), !*k.first);
        EXPECT_EQ(item->lastname, text(k.last));
        EXPECT_EQ(item->extension(), text(k.ext));
        EXPECT_EQ(item->def_mobile(), text(k.number));
        // QString(const QChar*) reads up to the first zero. If "Berg" ran straight into the next
        // text of a shared block, the result would come out longer than the name.
        EXPECT_EQ(QString(reinterpret_cast<const QChar*>(item->lastname.utf16())), text(k.last))
            << "terminated";
        EXPECT_EQ(QString(reinterpret_cast<const QChar*>(item->firstname.utf16())), text(k.first))
            << "terminated";

        // This copy shares its data with the record's first name, so the write to firstname[0]
        // below has to detach and leave the copy unchanged.
        QString first = item->firstname;
        // Growing the last name in place would overwrite whatever lies behind it in a shared
        // block. The checks on the first name and the number would then fail.
        item->lastname.append(QStringLiteral("-Ek"));
        if (!item->firstname.isEmpty())
            item->firstname[0] = QLatin1Char('X');
        EXPECT_EQ(first, text(k.first));
        EXPECT_EQ(item->lastname, text(k.last) + QStringLiteral("-Ek"));
        EXPECT_EQ(item->def_mobile(), text(k.number));
        const QString number = item->def_mobile();
        // Drops the record while two texts taken from it are still held. Their characters must
        // stay valid for as long as those copies exist.
        item.reset();
        EXPECT_EQ(number, text(k.number));
        EXPECT_EQ(first, text(k.first));
        first.append(QStringLiteral("!"));  // the last holder writes in place
        EXPECT_EQ(first, text(k.first) + QStringLiteral("!"));
        EXPECT_EQ(number, text(k.number));
    }
}

// Applying a phonebook entry to an extension that is already in the list. With an id, both ids
// take it over: 9 gives 9 and 9, and 7 still changes kelvoid from 3 to 7. Without an id the old
// pair 7 and 3 stays.
TEST(QKContactsTest, KnownExtensionUpdatedInPlace) {
    struct Case {
        bool hasId;
        int32_t id;
        int32_t contactid;
        int32_t kelvoid;
    } cases[] = {{true, 9, 9, 9}, {true, 7, 7, 7}, {false, 0, 7, 3}};
    for (const Case& k : cases) {
        ContactPhonebookItem item;
        // The existing name wins over the phonebook's. The other texts are replaced, so "old" in
        // company and home must vanish because the entry does not contain them.
        item.firstname = QStringLiteral("Bridge name");
        item.contactid = 7;
        item.kelvoid = 3;
        item.setCompany(QStringLiteral("old"));
        item.setOpt_home(QStringLiteral("old"));
        Contact c;
        if (k.hasId) {
            c.set_id(k.id);
        }
        c.set_contacttype(ContactExtension);
        c.set_firstname("Phonebook name");
        c.set_addressnumberordata3("0301");
        kelvo::applyPhonebookEntry(item, c, kGroup);
        SCOPED_TRACE(k.id);
        EXPECT_EQ(item.contactid, k.contactid);
        EXPECT_EQ(item.kelvoid, k.kelvoid);
        EXPECT_EQ(item.firstname, "Bridge name");
        EXPECT_TRUE(item.company().isNull());
        EXPECT_TRUE(item.opt_home().isNull());
        EXPECT_EQ(item.opt_business(), "0301");
        EXPECT_TRUE(item.bIsCompanyExtension);
        EXPECT_TRUE(item.group.isEmpty());
    }
}

// An update has to keep three states apart: a field missing from the record (no value), a field
// sent empty (a value that clears) and a field sent with content.
TEST(QKContactsTest, FieldsForUpdateCarryOnlyPresentValues) {
    Contact c;
    c.set_id(5);
    c.set_lastname("");
    c.set_addressnumberordata5("x@example.org");
    // False is sent explicitly here and has to arrive as a present value, not be mistaken for a
    // missing field.
    c.set_iseditable(false);
    const QKContactFields f = kelvo::contactFields(c);
    EXPECT_FALSE(f.FirstName.has_value());
    ASSERT_TRUE(f.LastName.has_value());
    EXPECT_TRUE(f.LastName->isEmpty());
    EXPECT_EQ(f.AddressNumberOrData[5], QStringLiteral("x@example.org"));
    EXPECT_FALSE(f.AddressNumberOrData[4].has_value());
    EXPECT_EQ(f.IsEditable, false);
    EXPECT_FALSE(f.CrmContactData.has_value());

    ContactPhonebookItem item;
    item.firstname = QStringLiteral("kept");
    item.lastname = QStringLiteral("cleared");
    // Applies the fields to an existing item: the missing first name leaves "kept" alone, whereas
    // the empty last name clears "cleared".
    item.updateFromQKContact(f);
    EXPECT_EQ(item.firstname, "kept");
    EXPECT_TRUE(item.lastname.isEmpty());
    EXPECT_EQ(item.opt_email(), "x@example.org");
}

// A phonebook entry with texts of a megabyte keeps each cut to a record's length on whole characters, in a
// new record (ASCII texts may share one block), an updated one and the fields of an update.
TEST(QKContactsTest, HugeTextsAreCut) {
    const std::string ascii(1 << 20, 'N');
    // One ASCII letter followed by four-byte characters, each of which takes two UTF-16 units, so
    // the pairs start at odd positions. The loop ends at 1 + 4 * 262144 = 1048577 bytes, which is
    // 524289 units.
    std::string build = "a";  // a pair straddles the limit
    while (build.size() < ascii.size()) {
        build += "\xF0\x9F\x98\x80";
    }
    const std::string pairs = build;
    const QString fullPairs = QString::fromStdString(pairs);
    for (const std::string* name : {&ascii, &pairs}) {
        Contact c;
        c.set_id(8);
        c.set_contacttype(ContactPersonal);
        c.set_firstname(*name);
        // A short text among the huge ones: cutting its neighbours must not touch it.
        c.set_lastname("Berg");
        c.set_company(*name);
        c.set_number(*name);
        c.set_addressnumberordata5(*name);
        const QString full = name == &ascii ? QString::fromStdString(ascii) : fullPairs;
        // A cut text ends in an ellipsis and is otherwise a prefix of the original. It may be one
        // unit below the limit, since a pair that would be split has to be dropped whole. The
        // UTF-16 check catches half a pair left at the end.
        const auto isCut = [&full](const QString& text) {
            return text.size() <= recordtext::kField && text.size() >= recordtext::kField - 1 &&
                   text.endsWith(QChar(0x2026)) && full.startsWith(text.chopped(1)) && text.isValidUtf16();
        };
        SCOPED_TRACE(name == &ascii ? "ascii" : "pairs");
        const ContactPtr item = kelvo::newPhonebookContact(c, kGroup);
        EXPECT_TRUE(isCut(item->firstname));
        EXPECT_EQ(item->lastname, "Berg");
        EXPECT_TRUE(isCut(item->company()));
        EXPECT_TRUE(isCut(item->def_mobile()));
        EXPECT_TRUE(isCut(item->opt_email()));

        const QKContactFields f = kelvo::contactFields(c);
        // The optionals are dereferenced below, so a missing one has to end the test here.
        ASSERT_TRUE(f.FirstName && f.Company && f.Number);
        EXPECT_TRUE(isCut(*f.FirstName));
        EXPECT_TRUE(isCut(*f.Company));
        EXPECT_TRUE(isCut(*f.Number));
    }
}
