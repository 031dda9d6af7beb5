// Contact editing and the rights request against the fake PBX: the request fields and what the editor and
// the contacts tab hear.
#include "app/kelvo/QKViews.h"
#include "app/kelvo/tests/KelvoFixture.h"
#include "app/model/ContactPhonebookItem.h"

using namespace Kelvo::Notifications;

namespace {

// One object plays both views, so calls to the editor and to the contacts tab land in one list in
// the order they arrive. The prefix keeps an empty message visible: a refusal without text is
// recorded as "upd:", which differs from no call at all.
class RecordingEditor : public QKContactEditorView, public QKContactsTabView {
public:
    QStringList calls;
    void onQKContactOpOK() override { calls << "ok"; }
    void onQKContactUpdateFailed(const QString& m) override { calls << "upd:" + m; }
    void onQKContactDeleteFailed(const QString& m) override { calls << "del:" + m; }
    void onGotRights() override { calls << "rights"; }
};

class ContactEditTest : public KelvoTest {
protected:
    // The views go into the slots before the session starts, because the rights are reported
    // during login and the wait below needs to see that call.
    void SetUp() override {
        KelvoTest::SetUp();
        QKViewSlots::instance().contactEditor = &editor;
        QKViewSlots::instance().contactsTab = &editor;
        startSession();
        ASSERT_TRUE(loggedInAndStarted());
        // Login traffic has to settle first. A rights call arriving after the clear below would
        // show up in a test's own list; a reference count of 1 means that no command still holds
        // the session.
        ASSERT_TRUE(pump([&] {
            return editor.calls.contains("rights") && handlers.answers.contains("GetFolder:216") &&
                   session->refCount() == 1;
        }));
        editor.calls.clear();
    }
    void TearDown() override {
        // The slots outlive the test while the editor is a member of it, so they are emptied
        // before anything is torn down. Otherwise they would keep pointers to a destroyed object.
        QKViewSlots::instance() = QKViewSlots();
        KelvoTest::TearDown();
    }

    // The last UpdateContact request the fake received, once it arrived.
    const RequestUpdateContact& lastUpdate(int count) {
        // The count is the total of these requests since the fake started, not the number still to
        // come, so a caller raises it by one per send. EXPECT is used because ASSERT cannot return
        // from a function with a result.
        EXPECT_TRUE(pump([&] { return pbx.countOf(120) == count; }));
        // Searched from the back, since requests of other kinds may surround the wanted one. The
        // result refers into the fake's own record and is not a copy.
        for (auto it = pbx.requests().rbegin(); it != pbx.requests().rend(); ++it) {
            if (it->messageId == 120) {
                return it->message->updatecontact();
            }
        }
        // Static because a reference is returned. With nothing received the caller compares
        // against an empty message and fails there instead of crashing.
        static RequestUpdateContact none;
        return none;
    }

    RecordingEditor editor;
};

// The first argument is the kind of contact, stored in contactid; the second is the id the PBX
// knows. The names carry spaces on purpose: a first name of spaces alone is sent empty, while "
// Smith " keeps its spaces.
ContactPhonebookItem contact(int32_t contactid, int32_t kelvoid) {
    ContactPhonebookItem c;
    c.contactid = contactid;
    c.kelvoid = kelvoid;
    c.firstname = QStringLiteral("   ");
    c.lastname = QStringLiteral(" Smith ");
    c.setCompany(QStringLiteral("ACME"));
    c.setDef_mobile(QStringLiteral("0170 1234"));
    c.setOpt_pager(QStringLiteral("99"));
    c.setOpt_email(QStringLiteral("s@example.org"));
    return c;
}

}  // namespace

// An addition sends id 0 even though the contact holds 55, whereas a change sends the id it was
// given. A deletion sends the id and kind but none of the text fields.
TEST_F(ContactEditTest, RequestFields) {
    struct Case {
        const char* what;
        std::function<bool(QKSession&)> send;
        ActionType action;
        int32_t id;
        ContactType type;
        bool texts;
    } cases[] = {
        {"add company", [](QKSession& s) { return s.cmdAddContact(contact(kContactCompany, 55)); }, Inserted,
         0, ContactCompany, true},
        {"add personal", [](QKSession& s) { return s.cmdAddContact(contact(kContactPersonal, 55)); },
         Inserted, 0, ContactPersonal, true},
        {"change of an unset kind is personal",
         [](QKSession& s) { return s.cmdUpdateContact(contact(kContactUnset, 55)); }, Updated, 55,
         ContactPersonal, true},
        {"change company", [](QKSession& s) { return s.cmdUpdateContact(contact(kContactCompany, 56)); },
         Updated, 56, ContactCompany, true},
        {"delete company", [](QKSession& s) { return s.cmdDeleteContact(57, true); }, Deleted, 57,
         ContactCompany, false},
        {"delete personal", [](QKSession& s) { return s.cmdDeleteContact(58, false); }, Deleted, 58,
         ContactPersonal, false},
    };
    int count = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(c.send(*session));
        const RequestUpdateContact& r = lastUpdate(++count);
        // The action is carried twice, in the request and in the contact inside it, and both have
        // to agree.
        EXPECT_EQ(r.action(), c.action);
        const Contact& n = r.newcontact();
        EXPECT_EQ(n.id(), c.id);
        EXPECT_EQ(n.action(), c.action);
        EXPECT_EQ(n.contacttype(), c.type);
        EXPECT_FALSE(n.has_extensionnumber());
        EXPECT_FALSE(n.has_contactimage());
        EXPECT_FALSE(r.has_imagecontent());
        EXPECT_EQ(n.has_firstname(), c.texts);
        if (c.texts) {
            EXPECT_EQ(n.firstname(), "");  // spaces alone
            EXPECT_EQ(n.lastname(), " Smith ");
            EXPECT_EQ(n.company(), "ACME");
            EXPECT_EQ(n.number(), "0170 1234");
            // The has_ check tells a field sent empty from one left out, which comparing the value
            // alone would not.
            EXPECT_TRUE(n.has_addressnumberordata0());  // empty, but sent
            EXPECT_EQ(n.addressnumberordata0(), "");
            EXPECT_EQ(n.addressnumberordata5(), "s@example.org");
            EXPECT_EQ(n.addressnumberordata9(), "99");
        }
    }
    EXPECT_TRUE(pbx.violations().isEmpty()) << pbx.violations().join('\n').toStdString();
    EXPECT_TRUE(logContains(QStringLiteral("requesting DeleteContact [57]")));
}

TEST_F(ContactEditTest, DeleteWithoutAnIdSendsNothing) {
    EXPECT_FALSE(session->cmdDeleteContact(0, true));
    EXPECT_FALSE(session->cmdDeleteContact(-2, false));
    // Gives a wrongly sent request time to arrive; without it the zero count would prove nothing.
    serve(50);
    EXPECT_EQ(pbx.countOf(120), 0);
}

TEST_F(ContactEditTest, AcknowledgeOutcomes) {
    fakepbx::CommandFault emptyReply;
    emptyReply.noCallResult = true;
    const CommandCase cases[] = {
        {"change accepted",
         {},
         [](QKSession& s) { return s.cmdUpdateContact(contact(kContactCompany, 1)); },
         {"ok"}},
        {"change refused with a reason",
         ackInstead(false, "Read only"),
         [](QKSession& s) { return s.cmdUpdateContact(contact(kContactCompany, 1)); },
         {"upd:Read only"}},
        // A refusal without a reason is still a refusal.
        {"change refused without a reason",
         ackInstead(false, nullptr),
         [](QKSession& s) { return s.cmdUpdateContact(contact(kContactCompany, 1)); },
         {"upd:"}},
        {"delete refused with an empty reason",
         ackInstead(false, ""),
         [](QKSession& s) { return s.cmdDeleteContact(1, true); },
         {"del:"}},
        {"delete of an unknown entry",
         {},
         [](QKSession& s) { return s.cmdDeleteContact(4242, false); },
         {"del:Contact not found"}},
        // An addition is reported like a change, so the editor can stay open until the PBX took it.
        {"add accepted",
         {},
         [](QKSession& s) { return s.cmdAddContact(contact(kContactPersonal, -1)); },
         {"ok"}},
        {"add refused",
         ackInstead(false, "Full"),
         [](QKSession& s) { return s.cmdAddContact(contact(kContactPersonal, -1)); },
         {"upd:Full"}},
        {"empty reply tells nobody",
         emptyReply,
         [](QKSession& s) { return s.cmdUpdateContact(contact(kContactCompany, 1)); },
         {}},
    };
    // The changes above address id 1, so the phonebook needs that entry. 4242 is not added, which
    // gives the "Contact not found" answer.
    fakepbx::PhonebookEntry entry;
    entry.id = 1;
    entry.firstName = "A";
    entry.lastName = "B";
    entry.number = "1";
    pbx.state().phonebook.push_back(entry);
    int count = 0;
    for (const CommandCase& c : cases) {
        SCOPED_TRACE(c.what);
        editor.calls.clear();
        // Cases without a fault follow cases with one and expect the fake's own answer, so the
        // loop relies on a fault applying to a single command.
        if (c.fault) {
            pbx.setCommandFault(120, *c.fault);
        }
        ASSERT_TRUE(c.send(*session));
        // The first condition shows only that the request arrived. The reference count falling
        // back to 1 shows that the reply was dealt with too, which matters for the empty reply,
        // where no call can be waited for.
        ASSERT_TRUE(pump([&] { return pbx.countOf(120) == count + 1 && session->refCount() == 1; }));
        ++count;
        EXPECT_EQ(editor.calls, c.heard);
    }
}

// The right carries over from case to case, so their order matters: granted at login, then false,
// still false when absent, true again, and still true after the acknowledge. The tab hears only
// the answers that carry the field.
TEST_F(ContactEditTest, RightsFollowTheAnswerThatCarriesThem) {
    EXPECT_TRUE(session->canModifyCompanyBook());  // the fake grants it at login
    struct Case {
        const char* what;
        std::function<void(GenericMessage&)> edit;
        bool right;
        QStringList heard;
    } cases[] = {
        {"refused",
         [](GenericMessage& a) { a.mutable_myrights()->set_canmodifycompanybook(false); },
         false,
         {"rights"}},
        {"absent keeps the last",
         [](GenericMessage& a) { a.mutable_myrights()->clear_canmodifycompanybook(); },
         false,
         {}},
        {"granted",
         [](GenericMessage& a) { a.mutable_myrights()->set_canmodifycompanybook(true); },
         true,
         {"rights"}},
        {"acknowledge changes nothing",
         [](GenericMessage& a) {
             // Clearing removes the whole rights answer, so a bare failed acknowledge arrives in
             // its place. It must not be taken as a withdrawal of the right.
             a.Clear();
             a.set_messageid(207);
             a.mutable_acknowledge()->set_success(false);
         },
         true,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        editor.calls.clear();
        fakepbx::CommandFault f;
        f.editAnswer = c.edit;
        pbx.setCommandFault(140, f);
        // Counted relative to this point, because requests made before the loop or by earlier
        // cases are in the total as well.
        const int before = pbx.countOf(140);
        ASSERT_TRUE(session->cmdGetMyRights());
        ASSERT_TRUE(pump([&] { return pbx.countOf(140) == before + 1 && session->refCount() == 1; }));
        EXPECT_EQ(session->canModifyCompanyBook(), c.right);
        EXPECT_EQ(editor.calls, c.heard);
    }
}
