// The contact record: kinds, capabilities, chat presentation, images and actions.
#include "app/model/ContactPhonebookItem.h"
#include "app/model/NSBridge.h"
#include "app/model/PickMenuItem.h"
#include "app/model/tests/FakeModelServices.h"

#include <gtest/gtest.h>

namespace {

// Checks the rules of a contact record: which actions each kind offers, how chat status is shown,
// which images and menus it yields, and how copies share data. The id given to make() selects the
// kind, with the negative constants standing for special kinds, while extension 101 and mobile
// 0170 are the same throughout. The fake services hold the session state that tests change midway,
// and they record dialled numbers, calls and delayed tasks. Delayed work takes effect only once a
// test calls runDelayed(), so a check placed before that call sees just the immediate part.
class ContactRecordTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The two codes are put in front of the extension when dialling, so a voicemail call to
        // 101 appears as *9101 and an intercom call as *8101.
        svc.vmCode = S("*9");
        svc.icCode = S("*8");
    }
    ContactPtr make(int32_t id, const BridgePtr& bridge = nullptr) {
        auto c = ContactPhonebookItem::create();
        c->contactid = id;
        c->kelvoid = id;
        c->setExtension(S("101"));
        c->setDef_mobile(S("0170"));
        if (bridge)
            c->setBridge(bridge);
        return c;
    }
    // A null argument leaves the bridge without a virtual extension, which is the case that
    // switches off calling in the capability table.
    BridgePtr remote(const char* vex) {
        auto b = std::make_shared<NSBridge>();
        b->m_vex = S(vex);
        b->setPrefix(S("8"));
        return kept(b);
    }
    // GoogleTest builds a new fixture for each test, so session settings and recorded calls do not
    // carry over from one test to the next.
    FakeModelServices svc;
};

TEST_F(ContactRecordTest, FreshRecordDefaults) {
    auto c = ContactPhonebookItem::create();
    EXPECT_EQ(c->contactid, -1);
    EXPECT_EQ(c->kelvoid, -1);
    EXPECT_EQ(c->chatStatus, -1);
    EXPECT_TRUE(c->firstname.isNull());
    EXPECT_TRUE(c->extension().isNull());
    EXPECT_FALSE(c->bIsCompanyExtension);
    EXPECT_EQ(c->getChatStatusText(), S("T(.cnt.chat.offline)"));  // no group
    c->group = S("Sales");
    EXPECT_TRUE(c->getChatStatusText().isNull());  // a group but no status: no text
    // The image has a value even where the status text is null: an unknown status is drawn as
    // disconnected.
    EXPECT_EQ(c->getChatStatusImage().role, ModelImage::ChatDisconnected);
}

// The kind table: which actions each kind of contact offers, all other conditions met.
TEST_F(ContactRecordTest, CapabilitiesByKind) {
    // The six flags stand in the order in which the loop checks them. Conference and chat need a
    // positive id, and voicemail and intercom also need a contact that is not behind a remote
    // bridge.
    struct Row {
        const char* kind;
        ContactPtr c;
        bool callExt, callPhone, voicemail, intercom, conference, chat;
    };
    auto companyExt = make(-1);
    // The id -1 is also what a fresh record carries, so this flag is what marks the record as a
    // company extension.
    companyExt->bIsCompanyExtension = true;
    auto local = std::make_shared<NSBridge>();
    // A bridge marked local counts as the own system: the contact keeps voicemail and intercom,
    // which a remote bridge takes away.
    local->m_bLocal = true;
    const Row rows[] = {
        {"local extension", make(5, local), true, true, true, true, true, true},
        {"bridged with vex", make(6, remote("800")), true, true, false, false, true, true},
        {"bridged without vex", make(7, remote(nullptr)), false, false, false, false, true, true},
        {"company extension -1", companyExt, true, true, false, false, false, false},
        {"company -2", make(kContactCompany), true, true, false, false, false, false},
        {"personal -3", make(kContactPersonal), true, true, false, false, false, false},
        {"device -4", make(kContactDevice), true, true, false, false, false, false},
        {"system -5", make(kContactSysExtension), true, true, false, false, false, false},
        {"chat-only -6", make(kContactChatOnly), false, true, false, false, false, false},
        {"id 0", make(0), true, true, false, false, false, false},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(r.c->isEnabledForCallExtension(), r.callExt) << r.kind;
        EXPECT_EQ(r.c->isEnabledForCallMobile(), r.callPhone) << r.kind;
        EXPECT_EQ(r.c->isEnabledForLeaveVoicemail(), r.voicemail) << r.kind;
        EXPECT_EQ(r.c->isEnabledForIntercom(), r.intercom) << r.kind;
        EXPECT_EQ(r.c->isEnabledForConference(), r.conference) << r.kind;
        EXPECT_EQ(r.c->isEnabledForChat(), r.chat) << r.kind;
    }
}

TEST_F(ContactRecordTest, CapabilitiesFollowSessionLinesAndTransfer) {
    // One record goes through all the states below. Each step builds on the settings left by the
    // one before, so moving a block changes what it tests.
    auto c = make(5);
    EXPECT_TRUE(c->isEnabledForIntercom());
    // A running transfer blocks intercom and voicemail even though nothing about the contact has
    // changed.
    svc.transfer = 1;
    EXPECT_FALSE(c->isEnabledForIntercom());
    EXPECT_FALSE(c->isEnabledForLeaveVoicemail());
    svc.attendedLine = 1;  // an attended transfer with its second line open allows intercom
    EXPECT_TRUE(c->isEnabledForIntercom());
    // Ends the transfer first, so that the missing free line is the only thing that can block the
    // call below.
    svc.transfer = 0;
    svc.freeLine = false;
    EXPECT_FALSE(c->isEnabledForCallExtension());
    EXPECT_TRUE(c->isEnabledForConference());  // needs no free line
    svc.freeLine = true;
    svc.loggedIn = false;
    EXPECT_FALSE(c->isEnabledForEdit());
    EXPECT_FALSE(c->isEnabledForChat());
    EXPECT_TRUE(c->isEnabledForCallExtension());  // the extension needs SIP only
    EXPECT_FALSE(c->isMe());
    svc.loggedIn = true;
    // The own extension is now the contact's, which makes the record the user's own entry and
    // stops it from being called.
    svc.myExt = S("101");
    EXPECT_TRUE(c->isMe());
    EXPECT_FALSE(c->isEnabledForCallExtension());
    // The same extension 101 behind a remote bridge belongs to somebody else, so matching on the
    // extension alone would be wrong.
    auto viaBridge = make(5, remote("800"));
    EXPECT_FALSE(viaBridge->isMe());
}

TEST_F(ContactRecordTest, ChatPresentationByStatus) {
    // Busy and do-not-disturb share a text and history code 1 but have different images. Status 9
    // stands for an unknown value: it is drawn as disconnected with code 0, yet has no text,
    // unlike 3 and 4, which say offline.
    struct Case {
        int status;
        ModelImage image;
        int historyCode;
        const char* text;
    } const cases[] = {
        {0, ModelImage::ChatAvailable, 2, "T(.cnt.chat.online)"},
        {1, ModelImage::ChatAway, 1, "T(.cnt.chat.busy)"},
        {2, ModelImage::ChatDnd, 1, "T(.cnt.chat.busy)"},
        {3, ModelImage::ChatDisconnected, 0, "T(.cnt.chat.offline)"},
        {4, ModelImage::ChatDisconnected, 0, "T(.cnt.chat.offline)"},
        {9, ModelImage::ChatDisconnected, 0, nullptr},
    };
    for (const Case& k : cases) {
        auto c = make(5);
        // A fresh record without a group reads as offline, so a group is set here to let the
        // status decide the text.
        c->group = S("Sales");
        c->chatStatus = k.status;
        EXPECT_EQ(c->getChatStatusImage().role, k.image) << k.status;
        EXPECT_EQ(c->getChatHistoryStatusCode(), k.historyCode) << k.status;
        EXPECT_EQ(c->getChatStatusText(), S(k.text)) << k.status;
    }
    auto chatOnly = make(kContactChatOnly);
    chatOnly->group = S("x");
    // Status 0 would read as online for an ordinary contact; the chat-only kind shows as offline
    // in spite of it.
    chatOnly->chatStatus = 0;
    EXPECT_EQ(chatOnly->getChatStatusImage().role, ModelImage::ChatDisconnected);
    EXPECT_EQ(chatOnly->getChatStatusText(), S("T(.cnt.chat.offline)"));
    auto blocked = make(5);
    blocked->group = S("Sales");
    blocked->chatStatus = 0;
    svc.account = true;
    // Blocking is looked up by extension. It takes precedence over the online status 0 set above,
    // both in the text and in the history image.
    svc.blocked.insert(S("101"));
    EXPECT_EQ(blocked->getChatStatusText(), S("T(.chat.accblocked)"));
    EXPECT_EQ(blocked->getChatHistoryStatusImage().role, ModelImage::ChatHistoryGrey);
}

TEST_F(ContactRecordTest, KindNamesAndImages) {
    auto local = std::make_shared<NSBridge>();
    local->m_bLocal = true;
    EXPECT_EQ(make(5, local)->getContactTypeName(), S("T(.cnt.type.extension)"));
    // A positive id does not make a contact a local extension; without a bridge marked local it is
    // named as a bridged one.
    EXPECT_EQ(make(5)->getContactTypeName(), S("T(.cnt.type.bridgedext)"));  // no bridge
    EXPECT_EQ(make(0)->getContactTypeName(), S("T(.cnt.type.bridgedext)"));
    EXPECT_EQ(make(kContactDevice)->getContactTypeName(), S("T(.cnt.type.device)"));
    EXPECT_TRUE(make(kContactChatOnly)->getContactTypeName().isNull());

    // This kind is identified by an image name, whereas the company image below is identified by
    // its role.
    EXPECT_EQ(make(kContactSysExtension)->getImage().name, S("contact_qor"));
    EXPECT_EQ(make(kContactCompany)->getImage().role, ModelImage::ContactCompany);
    EXPECT_TRUE(make(-1)->getImage().isNull());
    auto photo = make(kContactCompany);
    // A photo set on the record wins over the standard image of its kind.
    photo->setImage(QImage(2, 2, QImage::Format_RGB32));
    EXPECT_FALSE(photo->getImage().photo.isNull());
    EXPECT_EQ(make(5)->getImageForSearchList(false).role, ModelImage::SearchOutside);
    EXPECT_EQ(make(5)->getImageForSearchList(true).role, ModelImage::SearchExtension);  // no presence item
}

TEST_F(ContactRecordTest, PhoneSubmenuListsNoFaxNumbers) {
    auto c = make(5);
    c->setOpt_businessfax(S("111"));
    c->setOpt_pager(S("222"));
    const auto items = c->menuPatchForCallMobile();
    // make() has already set the mobile, so the two entries are mobile and pager, in that order,
    // and the fax is left out.
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].title, S("0170 (T(.nc.mobile))"));
    EXPECT_EQ(items[1].number, S("222"));
    // The entry points to the very record it was made from, not to a copy.
    EXPECT_EQ(items[1].pbitem, c);
    auto faxOnly = ContactPhonebookItem::create();
    faxOnly->setOpt_homefax(S("333"));
    EXPECT_TRUE(faxOnly->menuPatchForCallMobile().empty());
}

TEST_F(ContactRecordTest, ActionsDialAndOpen) {
    auto c = make(5);
    EXPECT_TRUE(c->doCallExtension());
    EXPECT_TRUE(c->doLeaveVoicemail());
    EXPECT_TRUE(c->doCallIntercom());
    // The list is compared as a whole, so it also proves the order of the calls and that nothing
    // else was dialled.
    EXPECT_EQ(svc.dialled, (QStringList{S("101"), S("*9101"), S("*8101")}));
    // The refusal agrees with the capability table: behind a remote bridge there is no voicemail.
    EXPECT_FALSE(make(5, remote("800"))->doLeaveVoicemail());

    EXPECT_TRUE(c->doEdit());
    EXPECT_FALSE(svc.calls.contains(S("GetMyRights")));
    // This record is a temporary that nothing else owns, so it is destroyed at the end of the
    // statement while its editor task is still waiting.
    EXPECT_TRUE(make(kContactPersonal)->doEdit());
    EXPECT_EQ(svc.calls, QStringList{S("GetMyRights")});  // sent before the editor opens
    // Both edits queued their editor with a delay of 500, including the one whose record no longer
    // exists. When the tasks run, only the edit of c opens an editor.
    ASSERT_EQ(svc.delayed.size(), 2u);
    EXPECT_EQ(svc.delayed[0].first, 500);
    svc.runDelayed();
    EXPECT_EQ(svc.calls.count(S("editor")), 1);  // the record made by make() inline is gone: skipped

    c->setDef_email(S("a@b.com"));
    EXPECT_TRUE(c->doMail());
    // Mail is also checked after running the delayed tasks, whereas the chat below is recorded
    // without that step.
    svc.runDelayed();
    EXPECT_TRUE(svc.calls.contains(S("mail:a@b.com")));
    EXPECT_TRUE(c->doChat());
    EXPECT_TRUE(svc.calls.contains(S("chat:acc1:1")));
}

TEST_F(ContactRecordTest, DeleteAlertByKind) {
    auto personal = make(kContactPersonal);
    personal->firstname = S("Anna");
    const AlertSpec a = personal->doDeleteFromPhonebook();
    // The tag tells the two alerts apart: the personal contact gets 1 with a yes and cancel
    // choice, the device gets 0.
    EXPECT_EQ(a.tag, 1);
    EXPECT_EQ(a.buttons, (QStringList{S("T(.yes)"), S("T(.cancel)")}));
    const AlertSpec b = make(kContactDevice)->doDeleteFromPhonebook();
    EXPECT_EQ(b.tag, 0);
    // The device has no name, so its message identifies it by the extension in square brackets.
    EXPECT_EQ(b.message, S("[101] T(.contact.del.msgmac)"));
}

TEST_F(ContactRecordTest, UpdateFromApiContactTouchesOnlyPresentFields) {
    auto c = make(5);
    c->firstname = S("Old");
    // Fields left unset in the update keep the record's old values, which is why the first name
    // survives while the last name is replaced.
    QKContactFields f;
    f.LastName = S("New");
    // The position in the array decides the target field: entry 5 goes to the optional email and
    // entry 9 to the pager.
    f.AddressNumberOrData[5] = S("x@y.z");
    f.AddressNumberOrData[9] = S("999");
    f.CrmContactData = S("");
    c->opt_bCRM = true;
    c->updateFromQKContact(f);
    EXPECT_EQ(c->firstname, S("Old"));
    EXPECT_EQ(c->lastname, S("New"));
    EXPECT_EQ(c->opt_email(), S("x@y.z"));
    EXPECT_EQ(c->opt_pager(), S("999"));
    EXPECT_FALSE(c->opt_bCRM);
    EXPECT_EQ(c->contactid, 5);
    // Several fields changed, but only one change notice is queued, and it goes out when the
    // delayed tasks run.
    ASSERT_EQ(svc.delayed.size(), 1u);
    EXPECT_EQ(svc.delayed[0].first, 100);
    svc.runDelayed();
    EXPECT_TRUE(svc.calls.contains(S("contactsChanged")));
}

// The fields most records leave empty are shared between a record and its copies until one writes: a write
// to either side never shows on the other, and a null value never makes the shared block.
TEST_F(ContactRecordTest, CopiesShareTheRareFieldsUntilOneWrites) {
    auto c = make(5);
    c->setOpt_business(S("030111"));
    c->setStrMatchSource(S("Business"));
    // The copy is taken while both values are set. The original and the copy then each write a
    // different field, so sharing is tested in both directions.
    const ContactPtr twin = c->copy();
    twin->setOpt_business(S("030222"));
    c->setStrMatchSource(S("Mobile"));
    // The image is set on the original after the copy was made, so the copy has to stay without
    // one.
    c->setImage(QImage(2, 2, QImage::Format_RGB32));
    EXPECT_EQ(c->opt_business(), S("030111"));
    EXPECT_EQ(twin->opt_business(), S("030222"));
    EXPECT_EQ(c->strMatchSource(), S("Mobile"));
    EXPECT_EQ(twin->strMatchSource(), S("Business"));
    EXPECT_TRUE(twin->image().isNull());
    EXPECT_FALSE(c->image().isNull());

    auto bare = make(6);
    bare->setOpt_home(QString());
    bare->setOpt_email(QString());
    bare->setDef_mobile(S("0170"));
    // Reading by phone kind and writing through the named setter reach the same value.
    EXPECT_EQ(bare->phone(ContactPhonebookItem::Mobile), S("0170"));
    EXPECT_TRUE(bare->opt_home().isNull());
    bare->setOpt_home(S(""));  // empty but set: kept as set
    EXPECT_FALSE(bare->opt_home().isNull());
}

// Every field of the two shared blocks, one at a time and beside a field of the same block already set:
// a copy's write never shows on the original, an empty value over a null one stays empty, and writing the
// value held keeps it.
TEST_F(ContactRecordTest, EveryBlockFieldIsItsOwnInEachCopy) {
    using Set = void (ContactPhonebookItem::*)(const QString&);
    using Get = const QString& (ContactPhonebookItem::*)() const;
    // Setter and getter are held as member pointers, so that one loop can put every listed field
    // through the same sequence. A new field of this shape needs just one more row.
    struct Field {
        const char* name;
        Set set;
        Get get;
    };
    const Field fields[] = {
        {"extension", &ContactPhonebookItem::setExtension, &ContactPhonebookItem::extension},
        {"company", &ContactPhonebookItem::setCompany, &ContactPhonebookItem::company},
        {"def_email", &ContactPhonebookItem::setDef_email, &ContactPhonebookItem::def_email},
        {"fwstatus2", &ContactPhonebookItem::setFwstatus2, &ContactPhonebookItem::fwstatus2},
        {"availability", &ContactPhonebookItem::setAvailability, &ContactPhonebookItem::availability},
        {"strMatchSource", &ContactPhonebookItem::setStrMatchSource, &ContactPhonebookItem::strMatchSource},
        {"strMatchNumber", &ContactPhonebookItem::setStrMatchNumber, &ContactPhonebookItem::strMatchNumber},
        {"opt_email", &ContactPhonebookItem::setOpt_email, &ContactPhonebookItem::opt_email},
        {"opt_businessfax", &ContactPhonebookItem::setOpt_businessfax,
         &ContactPhonebookItem::opt_businessfax},
        {"opt_homefax", &ContactPhonebookItem::setOpt_homefax, &ContactPhonebookItem::opt_homefax},
        {"opt_home", &ContactPhonebookItem::setOpt_home, &ContactPhonebookItem::opt_home},
    };
    for (const Field& f : fields) {
        // The second pass starts with other fields already filled, so a write has to change its
        // own field in data that exists already instead of starting from nothing.
        for (bool neighbourSet : {false, true}) {
            SCOPED_TRACE(std::string(f.name) + (neighbourSet ? " beside a set field" : " alone"));
            auto c = make(7);
            if (neighbourSet) {
                // In the fwstatus2 row this is the tested field itself; the null write that
                // follows clears it again, so the sequence still starts from null.
                c->setFwstatus2(S("Away"));
                c->setOpt_pager(S("99"));
            }
            ((*c).*f.set)(QString());
            // Writing null must really clear the field: the extension row starts with the 101 set
            // by make().
            EXPECT_TRUE(((*c).*f.get)().isNull());
            ((*c).*f.set)(S(""));
            EXPECT_FALSE(((*c).*f.get)().isNull());
            ((*c).*f.set)(S("one"));
            // The copy is made while the field holds "one". It then writes the same value before a
            // different one, so a write that changes nothing must not disturb the original either.
            const ContactPtr twin = c->copy();
            ((*twin).*f.set)(S("one"));
            ((*twin).*f.set)(S("two"));
            EXPECT_EQ(((*c).*f.get)(), S("one"));
            EXPECT_EQ(((*twin).*f.get)(), S("two"));
            ((*c).*f.set)(QString());
            // Now the original is cleared, which must not reach the copy's "two": separation has
            // to hold whichever side writes last.
            EXPECT_TRUE(((*c).*f.get)().isNull());
            EXPECT_EQ(((*twin).*f.get)(), S("two"));
        }
    }
    // The bridge lives beside the presence texts: a copy keeps it, and dropping it on the copy leaves the
    // original's.
    auto bridge = std::make_shared<NSBridge>();
    auto c = make(8);
    c->setBridge(bridge);
    const ContactPtr twin = c->copy();
    // This compares pointers, so the copy refers to the same bridge object and not to a duplicate
    // of it.
    EXPECT_EQ(twin->bridge(), bridge);
    twin->setBridge(nullptr);
    EXPECT_EQ(c->bridge(), bridge);
    EXPECT_EQ(twin->bridge(), nullptr);
}

}  // namespace
