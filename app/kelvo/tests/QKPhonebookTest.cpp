// The phonebook and extension lists against the fake PBX: what the store and the session's lists hold after
// the answers, the answers that must not wipe anything, the phonebook re-fetch debounce and the lookups.
#include <QSemaphore>
#include <QThreadPool>

#include "app/kelvo/QKDirectory.h"
#include "app/kelvo/QKHttpChannel.h"
#include "app/kelvo/QKSoap.h"
#include "app/kelvo/tests/KelvoFixture.h"
#include "testing/TestTiming.h"

using namespace std::chrono_literals;
using namespace Kelvo::Notifications;
using fakepbx::CommandFault;

namespace {

// Gives the first match in list order, or null when nothing matches, which tests use to assert
// absence. The returned pointer refers to the same record as the list, so comparing pointers tells
// an updated record from a replaced one.
ContactPtr findBy(const std::vector<ContactPtr>& list,
                  const std::function<bool(const ContactPhonebookItem&)>& fn) {
    for (const ContactPtr& c : list) {
        if (fn(*c)) {
            return c;
        }
    }
    return nullptr;
}

ContactPtr byKelvoId(const std::vector<ContactPtr>& list, int32_t id) {
    return findBy(list, [id](const ContactPhonebookItem& c) { return c.kelvoid == id; });
}

ContactPtr byExtension(const std::vector<ContactPtr>& list, const QString& ext) {
    return findBy(list, [&ext](const ContactPhonebookItem& c) { return c.extension() == ext; });
}

// Id and ContactType can be left unset one at a time, because the debounce test needs updates that
// carry just one of them.
GenericMessage phonebookChanged(bool withId, bool withType) {
    GenericMessage msg;
    msg.set_messageid(217);
    auto* c = msg.mutable_phonebookchangedevent()->mutable_update();
    c->set_action(Updated);
    if (withId) {
        c->set_id(600);
    }
    if (withType) {
        c->set_contacttype(ContactCompany);
    }
    return msg;
}

// Enough company contacts that the answer is decoded off the main thread.
std::vector<fakepbx::PhonebookEntry> largeBook(int firstId, int count = 2000) {
    std::vector<fakepbx::PhonebookEntry> book;
    for (int i = 0; i < count; ++i) {
        // Ids run without gaps from firstId and the phone number is derived from the id, so a test
        // can check the order by index. For example, largeBook(10000, 20000) yields ids 10000 to
        // 29999 and numbers 03010000 to 03029999.
        book.push_back({firstId + i,
                        1,
                        QStringLiteral("First%1").arg(i),
                        QStringLiteral("Last%1").arg(i),
                        QStringLiteral("030%1").arg(firstId + i),
                        {},
                        QStringLiteral("Company"),
                        {}});
    }
    return book;
}

// Holds the decoding worker until released, so that answers queue behind it.
class DecodeGate {
public:
    DecodeGate() {
        // The task blocks a pool thread in acquire() until open() releases it. The lambda holds
        // its own copy of the shared pointer, so the semaphore stays alive even if the gate is
        // destroyed before the worker has woken up. Answers queue behind it only as long as the
        // pool has no second thread to run them.
        kelvo::soapDecodePool().start([gate = m_gate] { gate->acquire(); });
    }
    // Opens on destruction too, so a test that leaves early on a failed ASSERT does not keep the
    // worker blocked.
    ~DecodeGate() { open(); }
    void open() {
        // The flag makes open() repeatable: a test opens the gate by hand and the destructor calls
        // it again, yet only one permit is released.
        if (!m_opened) {
            m_opened = true;
            m_gate->release();
        }
    }

private:
    // Starts with no permits, so the task's acquire() waits whichever of the two sides runs first.
    std::shared_ptr<QSemaphore> m_gate = std::make_shared<QSemaphore>();
    bool m_opened = false;
};

}  // namespace

class KelvoPhonebookTest : public KelvoTest {
protected:
    // The count is the total since the log began, not the number of new answers. The appended
    // colon keeps the name from matching a longer one that merely starts with it.
    bool answered(const QString& name, int count = 1) {
        return pump([&] { return handlers.answers.filter(name + QLatin1Char(':')).size() >= count; });
    }

    void fetchExtensions() {
        // Taking the count first makes each call wait for its own answer: with two answers already
        // logged it waits for the third. Without it a second fetch would return at once on the old
        // entry. A failed ASSERT in here only leaves the helper, and the calling test goes on.
        const qsizetype before = handlers.answers.filter(QStringLiteral("GetExtensions:")).size();
        ASSERT_TRUE(session->cmdGetExtensions());
        ASSERT_TRUE(answered(QStringLiteral("GetExtensions"), int(before) + 1));
    }

    void fetchContacts() {
        const qsizetype before = handlers.answers.filter(QStringLiteral("GetContacts:")).size();
        ASSERT_TRUE(session->cmdGetContacts());
        ASSERT_TRUE(answered(QStringLiteral("GetContacts"), int(before) + 1));
    }

    std::vector<ContactPtr> stored() const { return session->contactsMap().contacts(); }
};

TEST_F(KelvoPhonebookTest, RequestsAskForTheWholeLists) {
    startQuiet();
    fetchExtensions();
    fetchContacts();
    const auto& reqs = pbx.requests();
    const auto find = [&](int id) -> const GenericMessage* {
        for (const auto& r : reqs) {
            if (r.messageId == id) {
                // The recorded request keeps ownership of the message, so the pointer is good only
                // as long as that record exists.
                return r.message.get();
            }
        }
        return nullptr;
    };
    const GenericMessage* contacts = find(104);
    ASSERT_TRUE(contacts && contacts->has_lookupcontact());
    const auto& lookup = contacts->lookupcontact();
    EXPECT_TRUE(lookup.has_extincluded() && lookup.extincluded());
    EXPECT_EQ(int(lookup.sortby()), 1);
    // An input, offset or count would narrow the answer to part of the phonebook, so these fields
    // must be absent, not just zero.
    EXPECT_FALSE(lookup.has_input() || lookup.has_offset() || lookup.has_count());
    const GenericMessage* extensions = find(109);
    ASSERT_TRUE(extensions && extensions->has_getextensions());
    EXPECT_FALSE(extensions->getextensions().has_type());
    EXPECT_TRUE(pbx.violations().isEmpty());
}

TEST_F(KelvoPhonebookTest, PhonebookAnswerReplacesThePhonebookAndUpdatesKnownExtensions) {
    auto& book = pbx.state().phonebook;
    book.clear();
    // The second field decides where an entry goes: 2 becomes a personal contact and 1 a company
    // contact. The entries with 0 carry an extension number and go to the extension contacts, and
    // the one with -1 and no extension is left out.
    book.push_back({600, 2, "Pia", "Privat", "0170600", {}, {}, {}});
    book.push_back({601, 1, "Carl", "Company", "030601", {}, "ACME", {}});
    // Shares extension 101 with the contact seeded below, so it must be merged into that record
    // instead of adding one. The fourth number in the last list is the one that shows up as
    // opt_business.
    book.push_back({77, 0, "Phonebook", "Name", "0170077", "101", "ACME", {"", "", "", "0301"}});
    book.push_back({5, 0, "Neu", "Mann", "", "105", {}, {}});
    book.push_back({9, -1, "No", "Type", "0999", {}, {}, {}});
    startQuiet();

    ContactsMap& store = session->contactsMap();
    ContactPtr local = ContactPhonebookItem::create();
    local->firstname = QStringLiteral("Anna");
    local->setExtension(QStringLiteral("101"));
    local->contactid = 1;
    ContactPtr oldCompany = ContactPhonebookItem::create();
    oldCompany->contactid = kContactCompany;
    oldCompany->setDef_mobile(QStringLiteral("0300"));
    std::vector<ContactPtr> seed{local, oldCompany};
    // Seeding must not raise ContactsChanged, since the single event counted at the end has to
    // come from the answer.
    store.addContacts(seed, false);

    fetchContacts();
    const auto all = stored();
    EXPECT_EQ(all.size(), 4u);  // 101, 600, 601, 105
    EXPECT_EQ(byExtension(all, QStringLiteral("0300")), nullptr);
    EXPECT_EQ(std::count(all.begin(), all.end(), oldCompany), 0);

    ContactPtr personal = byKelvoId(all, 600);
    ASSERT_TRUE(personal);
    EXPECT_EQ(personal->contactid, kContactPersonal);
    EXPECT_EQ(personal->group, ".nc.mobile");
    ContactPtr company = byKelvoId(all, 601);
    ASSERT_TRUE(company);
    EXPECT_EQ(company->contactid, kContactCompany);
    EXPECT_EQ(company->company(), "ACME");

    // The known extension is the same record, updated in place; its names stay.
    ContactPtr ext = byExtension(all, QStringLiteral("101"));
    ASSERT_EQ(ext, local);
    EXPECT_EQ(ext->firstname, "Anna");
    EXPECT_EQ(ext->company(), "ACME");
    EXPECT_EQ(ext->opt_business(), "0301");
    EXPECT_EQ(ext->def_mobile(), "0170077");
    EXPECT_EQ(ext->kelvoid, 77);
    // The seeded contact had contactid 1, so 77 shows that the answer overwrites this id as well
    // as kelvoid.
    EXPECT_EQ(ext->contactid, 77);
    EXPECT_TRUE(ext->bIsCompanyExtension);

    ContactPtr added = byExtension(all, QStringLiteral("105"));
    ASSERT_TRUE(added);
    EXPECT_TRUE(added->bIsCompanyExtension);
    EXPECT_EQ(added->firstname, "Neu");
    EXPECT_EQ(added->contactid, 5);
    EXPECT_EQ(hub.count(QKViewEvent::ContactsChanged), 1);
}

TEST_F(KelvoPhonebookTest, AnswerThatIsNoPhonebookKeepsTheStoredOne) {
    startQuiet();
    fetchContacts();
    const size_t before = stored().size();
    // With an empty store the later size comparison would hold even if the answer had wiped it.
    ASSERT_GT(before, 0u);
    pbx.setCommandFault(104, ackInstead(false));
    fetchContacts();
    EXPECT_EQ(stored().size(), before);
    // The one event belongs to the first fetch, so the refused answer must not notify the views
    // either.
    EXPECT_EQ(hub.count(QKViewEvent::ContactsChanged), 1);
}

TEST_F(KelvoPhonebookTest, ExtensionListBuildsBothListsContactsAndConferenceNumbers) {
    auto& ext = pbx.state().extensions;
    ext.clear();
    // The second field is the extension type. Type 1 goes to the plain list, 128 shows up nowhere,
    // and the others become system extensions. Queues (2) and ring groups (4) get two rows, one
    // normal and one for voicemail, so the five system entries make 2 + 2 + 1 + 1 + 1 = 7 rows.
    ext.push_back({1, 1, "101", "Anna", "Berg", "0170101", "anna@example.org"});
    ext.push_back({3, 1, "103", "", "Only", {}, {}});
    ext.push_back({10, 2, "800", "Sales", "", {}, {}});
    ext.push_back({11, 4, "810", "", "", {}, {}});
    ext.push_back({12, 8, "820", "", "", {}, {}});
    ext.push_back({13, 32, "700", "Conf", "", {}, {}});
    ext.push_back({14, 128, "900", "Line", "", {}, {}});
    ext.push_back({15, 64, "830", "", "", {}, {}});
    startQuiet();
    ASSERT_TRUE(session->protocol110());
    fetchExtensions();

    struct Row {
        QString number;
        QString name;
        bool queue, ring, asVm;
        QString image;
    };
    // Rows follow the order of the answer, with the voicemail row right after its normal one.
    // Entries without a name get a placeholder chosen by type, such as .etype.ring.
    const std::vector<Row> want = {
        {"800", "Sales", true, false, false, "group1"},
        {"800", "Sales", true, false, true, "group1"},
        {"810", ".etype.ring", false, true, false, "group1"},
        {"810", ".etype.ring", false, true, true, "group1"},
        {"820", ".etype.ivr", false, false, false, "music"},
        {"700", "Conf", false, false, false, "group1"},
        {"830", ".etype.parking", false, false, false, ""},
    };
    const auto sys = session->getSysExtensions();
    // Must stop the test on a mismatch, because the loop below indexes sys by the size of want.
    ASSERT_EQ(sys.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(sys[i]->number, want[i].number);
        EXPECT_EQ(sys[i]->name, want[i].name);
        EXPECT_EQ(sys[i]->bSysIsQueue, want[i].queue);
        EXPECT_EQ(sys[i]->bSysIsRingGroup, want[i].ring);
        EXPECT_EQ(sys[i]->bAsVoicemail, want[i].asVm);
        EXPECT_EQ(sys[i]->image, want[i].image);
    }
    EXPECT_EQ(sys[1]->getDisplayNumber(QStringLiteral("VM")), "800 [VM]");
    EXPECT_EQ(sys[0]->getDisplayNumber(QStringLiteral("VM")), "800");

    const auto plain = session->getExtensions();
    ASSERT_EQ(plain.size(), 2u);
    EXPECT_EQ(plain[0]->name, "Anna Berg");
    // A missing first name must not leave a leading space in the joined name.
    EXPECT_EQ(plain[1]->name, "Only");

    EXPECT_EQ(session->conferenceExtension(), "700");
    // Built from the conference number 700, two asterisks and extension 101, so it depends on the
    // list containing a conference entry.
    EXPECT_EQ(session->privateConferenceNumber(), "700**101");

    const auto all = stored();
    ContactPtr anna = byExtension(all, QStringLiteral("101"));
    ASSERT_TRUE(anna);
    EXPECT_EQ(anna->contactid, 1);
    EXPECT_EQ(anna->kelvoid, 1);
    EXPECT_EQ(anna->def_email(), "anna@example.org");
    EXPECT_EQ(anna->def_mobile(), "0170101");
    ContactPtr only = byExtension(all, QStringLiteral("103"));
    ASSERT_TRUE(only);
    // A lone last name fills both name fields of the stored contact, although the extension list
    // shows it once.
    EXPECT_EQ(only->firstname, "Only");
    EXPECT_EQ(only->lastname, "Only");
    ContactPtr queue = byExtension(all, QStringLiteral("800"));
    ASSERT_TRUE(queue);
    EXPECT_EQ(queue->contactid, kContactSysExtension);
    EXPECT_EQ(queue->group, ".pbtype.sysext");
    EXPECT_EQ(byExtension(all, QStringLiteral("900")), nullptr);
    EXPECT_EQ(hub.count(QKViewEvent::ConferenceWindowBridges), 1);
}

TEST_F(KelvoPhonebookTest, KnownNumbersGetNoSecondContact) {
    auto& ext = pbx.state().extensions;
    ext.clear();
    ext.push_back({10, 2, "800", "Sales", "", {}, {}});
    startQuiet();
    ContactPtr known = ContactPhonebookItem::create();
    known->setExtension(QStringLiteral("800"));
    known->contactid = kContactCompany;
    std::vector<ContactPtr> seed{known};
    session->contactsMap().addContacts(seed, false);
    fetchExtensions();
    EXPECT_EQ(stored().size(), 1u);
    // The stored company contact only prevents a second contact. The queue still gets its normal
    // and its voicemail row in the session's list.
    EXPECT_EQ(session->getSysExtensions().size(), 2u);
    EXPECT_EQ(hub.count(QKViewEvent::ContactsChanged), 0);
}

TEST_F(KelvoPhonebookTest, OnlyAnExtensionListReplacesTheLists) {
    startQuiet();
    fetchExtensions();
    ASSERT_EQ(session->conferenceExtension(), "700");
    const size_t sys = session->getSysExtensions().size();
    const size_t contacts = stored().size();

    // An error answer (or any other id) leaves everything as the last list made it.
    pbx.setCommandFault(109, ackInstead(false));
    fetchExtensions();
    EXPECT_EQ(session->getSysExtensions().size(), sys);
    EXPECT_EQ(stored().size(), contacts);
    EXPECT_EQ(session->privateConferenceNumber(), "700**101");

    // An empty list is a list: everything goes.
    CommandFault empty;
    // Clearing the items keeps the answer an extension list, unlike the fault above, which swaps
    // in a different message.
    empty.editAnswer = [](GenericMessage& answer) { answer.mutable_extensions()->clear_items(); };
    pbx.setCommandFault(109, empty);
    fetchExtensions();
    EXPECT_TRUE(session->getSysExtensions().empty());
    EXPECT_TRUE(session->getExtensions().empty());
    EXPECT_TRUE(session->conferenceExtension().isNull());
    EXPECT_TRUE(session->privateConferenceNumber().isNull());
    // System extension contacts must leave the store together with the list. Contacts of other
    // kinds are not checked here.
    EXPECT_EQ(
        findBy(stored(), [](const ContactPhonebookItem& c) { return c.contactid == kContactSysExtension; }),
        nullptr);
}

TEST_F(KelvoPhonebookTest, SysExtensionLookups) {
    auto& ext = pbx.state().extensions;
    ext.clear();
    ext.push_back({10, 2, "800", "Sales", "", {}, {}});
    ext.push_back({12, 8, "820", "Menu", "", {}, {}});
    startQuiet();
    fetchExtensions();
    const auto sys = session->getSysExtensions();
    ASSERT_EQ(sys.size(), 3u);
    // sys holds 800 at index 0, its voicemail row at 1 and 820 at 2. Asking for 820 as voicemail
    // falls back to its only row, and an unknown 999 gives the first row only when firstIfNone is
    // set.
    struct Case {
        QString number;
        bool asVm, firstIfNone;
        int want;  // index into sys, -1 none
    } cases[] = {
        {"800", true, false, 1}, {"800", false, false, 0},  {"820", true, false, 2},
        {"999", false, true, 0}, {"999", false, false, -1}, {"", false, true, -1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.number.toStdString() + (k.asVm ? " vm" : "") + (k.firstIfNone ? " first" : ""));
        const SysExtensionPtr got = session->getSysExtensionForFwView(k.number, k.asVm, k.firstIfNone);
        EXPECT_EQ(got, k.want < 0 ? nullptr : sys[size_t(k.want)]);
    }
    EXPECT_EQ(session->getSysExtensionInfo(QStringLiteral("820"), false), sys[2]);
    EXPECT_EQ(session->getSysExtensionInfo(QStringLiteral("999"), true), sys[0]);
    // A null number also falls back to the first row when the last argument is true.
    EXPECT_EQ(session->getSysExtensionInfo(QString(), true), sys[0]);
    EXPECT_EQ(session->getSysExtensionInfo(QStringLiteral("999"), false), nullptr);
}

TEST_F(KelvoPhonebookTest, PhonebookChangesAreDebounced) {
    startQuiet();
    ASSERT_EQ(pbx.countOf(104), 0);
    for (int i = 0; i < 3; ++i) {
        pbx.pushMessage(phonebookChanged(true, true));
        // Each push has to be handled before the clock moves, otherwise its delay would be counted
        // from a later moment.
        ASSERT_TRUE(pumpStill([&] { return handlers.pushes.size() == size_t(i + 1); }));
        loop.advance(2s);
    }
    // Events without Id or ContactType do not count.
    pbx.pushMessage(phonebookChanged(false, true));
    pbx.pushMessage(phonebookChanged(true, false));
    ASSERT_TRUE(pumpStill([&] { return handlers.pushes.size() == 5; }));
    // The last valid push came at 4 s and the clock now reaches 8.5 s, so 4.5 s of quiet is still
    // too short. The next step makes it 5.1 s and the fetch goes out. Had the two incomplete
    // events at 6 s restarted the delay, it would not be due yet at 9.1 s.
    loop.advance(2500ms);
    // Leaves time for a request sent too early to reach the PBX, so that the zero count means
    // something.
    serve(50);
    EXPECT_EQ(pbx.countOf(104), 0);
    loop.advance(600ms);
    ASSERT_TRUE(pump([&] { return pbx.countOf(104) == 1; }));
    serve(qp::test::kQuietWindow);
    // Longer than the delay, so a timer left over from one of the earlier pushes would show up as
    // a second request.
    loop.advance(6s);
    serve(qp::test::kQuietWindow);
    EXPECT_EQ(pbx.countOf(104), 1);
}

TEST_F(KelvoPhonebookTest, TriggerRefusedWithoutSession) {
    QKSession idle(-1);
    EXPECT_FALSE(idle.cmdTriggerGetContacts());
    EXPECT_FALSE(idle.cmdGetContacts());
}

TEST_F(KelvoPhonebookTest, LookupEmailNeedsAnAddress) {
    startQuiet();
    ContactPtr odd = ContactPhonebookItem::create();
    odd->setDef_email(QStringLiteral("not an address"));
    odd->contactid = kContactCompany;
    ContactPtr good = ContactPhonebookItem::create();
    good->setDef_email(QStringLiteral("carl@example.org"));
    good->contactid = kContactCompany;
    std::vector<ContactPtr> seed{odd, good};
    session->contactsMap().addContacts(seed, false);
    // The stored text matches exactly, so null here comes from the address check and not from a
    // missing contact.
    EXPECT_EQ(session->lookupEmail(QStringLiteral("not an address")), nullptr);
    EXPECT_EQ(session->lookupEmail(QStringLiteral("carl@example.org")), good);
}

class KelvoLargePhonebookTest : public KelvoPhonebookTest {
protected:
    // The log line appears when an answer is handed to the worker, not when it is decoded, so
    // tests can wait on this count while the gate is still closed.
    int decodedOffThread() const { return int(log.filter(QStringLiteral("off the main thread")).size()); }
    void TearDown() override {
        // The worker must be free before the base class tears down the session, also when a test
        // stopped with the gate closed.
        gate.reset();
        KelvoPhonebookTest::TearDown();
    }
    std::unique_ptr<DecodeGate> gate;
};

TEST_F(KelvoLargePhonebookTest, LargeAnswerIsAppliedWholeAndInAnswerOrder) {
    // Read out of the reply in many slices, most of them after the reply has ended.
    pbx.state().phonebook = largeBook(10000, 20000);
    GenericMessage answer;
    pbx.phonebookAnswer(answer);
    // Guards the test's own premise: if the body fitted into a few slices, reading past the end of
    // the reply would not be exercised.
    ASSERT_GT(fakepbx::FakePbx::answerBody(answer).size(), 4 * QKHttpChannel::kReadSliceBytes);
    startQuiet();
    fetchContacts();
    EXPECT_EQ(decodedOffThread(), 1);
    const auto all = stored();
    ASSERT_EQ(all.size(), 20000u);
    for (size_t i = 0; i < all.size(); ++i) {
        // Comparing each id with its position catches lost, repeated and swapped entries. ASSERT
        // stops at the first one instead of reporting thousands.
        ASSERT_EQ(all[i]->kelvoid, int(10000 + i)) << i;
    }
    EXPECT_EQ(hub.count(QKViewEvent::ContactsChanged), 1);
}

TEST_F(KelvoLargePhonebookTest, ShortAnswerWaitsForALongerOneStillDecoding) {
    // An older long phonebook must not land over the newer short one.
    pbx.state().phonebook = largeBook(10000);
    startQuiet();
    // The gate has to occupy the worker before the request goes out, or the long answer could be
    // decoded before the short one arrives.
    gate = std::make_unique<DecodeGate>();
    ASSERT_TRUE(session->cmdGetContacts());
    // The long answer must be queued before the phonebook is swapped, so that the two requests
    // really get different books.
    ASSERT_TRUE(pump([&] { return decodedOffThread() == 1; }));
    pbx.state().phonebook = {{1, 2, "Pia", "Privat", "0170600", {}, {}, {}}};
    ASSERT_TRUE(session->cmdGetContacts());
    // One entry would not need the worker for its size. It goes there because the longer answer is
    // still pending, which keeps the two in order.
    ASSERT_TRUE(pump([&] { return decodedOffThread() == 2; }));
    EXPECT_TRUE(handlers.answers.filter(QStringLiteral("GetContacts:")).isEmpty());
    gate->open();
    ASSERT_TRUE(answered(QStringLiteral("GetContacts"), 2));
    const auto all = stored();
    // Both answers are applied in turn, and the short one, coming last, replaces all 2000 contacts
    // of the long one.
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0]->kelvoid, 1);
}

TEST_F(KelvoLargePhonebookTest, SessionEndedWhileDecodingDropsTheAnswer) {
    pbx.state().phonebook = largeBook(10000);
    startQuiet();
    gate = std::make_unique<DecodeGate>();
    ASSERT_TRUE(session->cmdGetContacts());
    ASSERT_TRUE(pump([&] { return decodedOffThread() == 1; }));
    session->release2(true);
    // The session ends once the PBX took the logout; only then may the answer come back.
    ASSERT_TRUE(pump([&] { return session && session->isClosing(); }));
    gate->open();
    ASSERT_TRUE(pump([&] { return session == nullptr; }));
    EXPECT_TRUE(logContains(QStringLiteral("GetContacts answer dropped, session ended")));
    EXPECT_TRUE(handlers.answers.filter(QStringLiteral("GetContacts:")).isEmpty());
    // Dropping the answer must also leave the views alone, so neither an answer nor a change event
    // may appear.
    EXPECT_EQ(hub.count(QKViewEvent::ContactsChanged), 0);
}
