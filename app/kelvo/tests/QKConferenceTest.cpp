// The private conference against the fake PBX: partners, participant mirror and the change requests.

#include "app/kelvo/QKViews.h"
#include "app/kelvo/tests/KelvoFixture.h"
#include "app/model/NSConferenceSchedule.h"
#include "app/model/NSConferenceStats.h"
#include "app/model/PickedNumber.h"
#include "app/model/V15AudioConfParticipant.h"
#include "app/model/V15ConfParticipant.h"
#include "app/model/V15Conference.h"
#include "app/model/V15ConferenceStats.h"
#include "app/model/V15VideoConference.h"

using namespace Kelvo::Notifications;

namespace {

// Checks a logged-in session's conference handling in both directions: the change, schedule and
// web meeting requests it sends, and the rows and partners it builds from reports. Those reports
// come from the fake PBX or are handed straight to the session. This recorder stands in for four
// views at once and notes their callbacks as text. The fixture plugs it into the shared view slots
// before the session starts. Tests then send a command, pump until the request count or the
// expected effect shows, mostly with refCount() back at 1, and only then read the recorded state.
class RecordingConferenceViews : public QKLineManagerView,
                                 public QKConferenceWindowView,
                                 public QKConferencesTabView,
                                 public QKConferenceEngine {
public:
    // One list serves several view interfaces, so a test can compare the order of callbacks across
    // them, such as "lines:yes" before "ended". Dialled numbers, save results and the opened
    // conference are kept apart and survive calls.clear().
    QStringList calls;
    QStringList dialled;
    // Holds the latest conference alone. Reset it to nullptr before waiting for another one, or
    // the wait is met by the previous window.
    std::shared_ptr<V15Conference> opened;
    void onAudioConferenceEnded(int32_t id) override { calls << QStringLiteral("audioended:%1").arg(id); }
    void onWebMeetingEnded() override { calls << "webended"; }
    void onQKDeleteConferenceFailed(const QString& m) override { calls << "delfail:" + m; }
    void switchToV15NewConferenceWindow(const std::shared_ptr<V15Conference>& c) override { opened = c; }
    void UISendNumberAndMakeCall(const QString& number) override { dialled << number; }
    void onConferenceRefresh(bool changed) override { calls << (changed ? "lines:yes" : "lines:no"); }
    QStringList saved;  // "ok" or "refused:REASON"
    void onConferenceSaved(bool ok, const QString& m) override { saved << (ok ? "ok" : "refused:" + m); }
    void onPrivateConferenceEnded() override { calls << "ended"; }
    void onQKGotConferences(const std::vector<std::shared_ptr<V15ConferenceStats>>& rows) override {
        calls << QStringLiteral("tab:%1").arg(rows.size());
    }
    void switchToPresenceView() override { calls << "presence"; }
};

// An empty item list is valid input: the report then carries just its action, which the tests use
// to say that the conference is over.
ConferenceParticipants report(ActionType action, std::vector<ConferenceParticipant> items) {
    ConferenceParticipants r;
    r.set_action(action);
    for (auto& i : items) {
        *r.add_items() = i;
    }
    return r;
}

// A null number or an empty status leaves the field unset on the wire, which is not the same as ""
// or 0. A participant with status unset, for instance, is mirrored as joining, while 0 means
// connected.
ConferenceParticipant participant(int id, ActionType action, const char* number, std::optional<int> status) {
    ConferenceParticipant p;
    p.set_id(id);
    p.set_action(action);
    if (number) {
        p.set_number(number);
    }
    if (status) {
        p.set_status(ConferenceParticipantStatus(*status));
    }
    return p;
}

class ConferenceTest : public KelvoTest {
protected:
    // The views go into the slots before startSession(), so callbacks during login already find
    // them. A failed ASSERT here makes the test framework skip the test body, so the tests can
    // rely on a started session.
    void SetUp() override {
        KelvoTest::SetUp();
        QKViewSlots& v = QKViewSlots::instance();
        v.lineManager = &views;
        v.conferenceWindow = &views;
        v.conferencesTab = &views;
        v.conferenceEngine = &views;
        startSession();
        session->setHandlers(&confHandlers);
        ASSERT_TRUE(loggedInAndStarted());
        // Waits until the start-up commands are through: the folder answer has come and refCount()
        // is back at 1, the sign used throughout that no command is pending. Otherwise late
        // start-up traffic would mix with the requests a test counts.
        ASSERT_TRUE(
            pump([&] { return confHandlers.answers.contains("GetFolder:216") && session->refCount() == 1; }));
        // The expected numbers below are built on this extension: "700**101" for the private
        // conference and "700*4711" for dialling in with a PIN.
        session->setConferenceExtension("700");
        views.calls.clear();
    }
    // The slots are a singleton that outlives the fixture and point at its views member. They are
    // emptied first, so neither the base teardown nor the next test calls into a destroyed
    // recorder.
    void TearDown() override {
        QKViewSlots::instance() = QKViewSlots();
        KelvoTest::TearDown();
    }
    // Returns the conference changes in the order of arrival. The pointers lead into messages held
    // by the fake's records and own nothing, so call this again after a new request instead of
    // keeping an old result.
    std::vector<const RequestChangeConference*> changes() const {
        std::vector<const RequestChangeConference*> out;
        for (const auto& r : pbx.requests()) {
            if (r.messageId == 121) {
                out.push_back(&r.message->changeconference());
            }
        }
        return out;
    }

    RecordingConferenceViews views;
    RecordingHandlers confHandlers;
};

}  // namespace

TEST_F(ConferenceTest, StartInvitesOnlyUnreportedAndOwnDisconnectedPartners) {
    EXPECT_EQ(session->getPrivateConferenceNumber(), "700**101");
    PickedNumber pick;
    pick.number = "103";
    session->addConferencePartner2(&pick);
    session->addConferencePartner2(&pick);  // twice: one partner
    PickedNumber empty;
    // An empty number and a null pointer are both ignored: the list must still hold one partner
    // afterwards.
    session->addConferencePartner2(&empty);
    session->addConferencePartner2(nullptr);
    auto partners = session->conferencePartners();
    ASSERT_EQ(partners.size(), 1u);
    // Status 0 is connected, so 104 needs no invitation. The next one is the user's own number
    // with status 6, disconnected, and is dialled again. Of the three partners, 103 and 101 are
    // therefore invited, in list order.
    partners.push_back(std::make_shared<NSConferencePartner>(NSConferencePartner{12, "104", 0}));
    partners.push_back(std::make_shared<NSConferencePartner>(NSConferencePartner{13, "101", 6}));
    session->setConferencePartners(partners);

    session->startConference();
    ASSERT_TRUE(pump([&] { return pbx.countOf(121) == 2 && session->refCount() == 1; }));
    const auto sent = changes();
    EXPECT_EQ(sent[0]->member(), "103");
    EXPECT_EQ(sent[1]->member(), "101");
    for (const auto* c : sent) {
        EXPECT_EQ(c->method(), "add");
        // Checks for absence, not for an empty value: a plain invitation carries neither field.
        EXPECT_FALSE(c->has_pin());
        EXPECT_FALSE(c->has_mute());
    }
    // The fake reports both as connected participants: a private row appears and the partners follow.
    ASSERT_TRUE(pump([&] {
        // Waits for the row and its two participants, because the PBX's report comes separately
        // from the answers to the invitations.
        auto row = session->getPrivateConference();
        return row && row->m_audioConference->m_participants.size() == 2;
    }));
    // 103 was picked by number and had no id from the PBX. The report gives it id 500 and status
    // 0, and the partner takes over both.
    EXPECT_EQ(session->conferencePartners()[0]->m_pcmid, 500);
    EXPECT_EQ(session->conferencePartners()[0]->m_status, 0);
    EXPECT_TRUE(session->isNumberInPrivateConference("103"));
    EXPECT_TRUE(session->iamInActiveConference());

    // Ending drops every participant by id; the PBX's deletions remove the row.
    session->endPrivateConference();
    // The row goes when the PBX reports the deletions, so the wait is for its disappearance and
    // not for a number of drop requests.
    ASSERT_TRUE(pump([&] { return !session->getPrivateConference(); }));
    EXPECT_EQ(changes().back()->method(), "drop");
    EXPECT_TRUE(session->conferencePartners().empty());
    EXPECT_TRUE(views.calls.contains("ended"));
    EXPECT_TRUE(views.calls.contains("presence"));
    EXPECT_TRUE(pbx.violations().isEmpty());
}

TEST_F(ConferenceTest, ChangeRequestFields) {
    struct Case {
        const char* what;
        std::function<bool(QKSession&)> send;
        const char* method;
        // An empty optional means that the field must be absent from the request. Unmuting still
        // sends mute as "0", while an empty PIN argument sends no pin field.
        std::optional<std::string> mute, hold, pin;
    } cases[] = {
        {"mute, no PIN",
         [](QKSession& s) { return s.cmdMuteConferencePartner("5", "", true); },
         "mute",
         "1",
         {},
         {}},
        {"unmute with PIN",
         [](QKSession& s) { return s.cmdMuteConferencePartner("5", "4711", false); },
         "mute",
         "0",
         {},
         "4711"},
        {"drop with PIN",
         [](QKSession& s) { return s.cmdDropConferencePartner("5", "4711"); },
         "drop",
         {},
         {},
         "4711"},
        {"hold never carries a PIN",
         [](QKSession& s) { return s.cmdHoldConferencePartner("5", true); },
         "hold",
         {},
         "1",
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Requests add up over the cases, so the wait is for one more than before.
        // changes().back() is then this case's request.
        const int before = pbx.countOf(121);
        ASSERT_TRUE(c.send(*session));
        ASSERT_TRUE(pump([&] { return pbx.countOf(121) == before + 1; }));
        const RequestChangeConference* r = changes().back();
        EXPECT_EQ(r->method(), c.method);
        EXPECT_EQ(r->member(), "5");
        // Turns presence and value into one optional, so that an absent field and an empty string
        // compare as different.
        EXPECT_EQ(r->has_mute() ? std::optional(r->mute()) : std::nullopt, c.mute);
        EXPECT_EQ(r->has_hold() ? std::optional(r->hold()) : std::nullopt, c.hold);
        EXPECT_EQ(r->has_pin() ? std::optional(r->pin()) : std::nullopt, c.pin);
    }
}

TEST_F(ConferenceTest, ParticipantMirror) {
    session->onGotConferenceInfo(
        report(FullUpdate, {participant(1, FullUpdate, "102", 0), participant(2, FullUpdate, "103", 6),
                            participant(3, FullUpdate, "", 0), participant(4, FullUpdate, "104", 1)}),
        4);
    auto row = session->getPrivateConference();
    ASSERT_TRUE(row);
    // A reference into the live row, so the later checks see what redialling and further reports
    // change. The row pointer above keeps it alive after the session drops the conference.
    auto& list = row->m_audioConference->m_participants;
    ASSERT_EQ(list.size(), 3u);  // the one without a number is skipped
    // A participant's m_status is one more than the status in the report: 6 becomes 7 here, and 1
    // becomes 2 for the muted one below. The partner list keeps the reported value unshifted.
    EXPECT_EQ(list[1]->m_status, 7);
    EXPECT_FALSE(list[0]->m_bNew);

    // isNumberInPrivateConference: the numbers themselves, connected or joining participants only.
    EXPECT_TRUE(session->isNumberInPrivateConference("700"));
    EXPECT_TRUE(session->isNumberInPrivateConference("700**101"));
    EXPECT_TRUE(session->isNumberInPrivateConference("102"));
    EXPECT_FALSE(session->isNumberInPrivateConference("103"));
    EXPECT_FALSE(session->isNumberInPrivateConference("104"));  // muted

    // Redialling resets a disconnected participant to joining; a muted one stays.
    ASSERT_TRUE(session->cmdAddConferencePartner("103", ""));
    ASSERT_TRUE(session->cmdAddConferencePartner("104", ""));
    // Read straight after the calls without pumping, so the reset must happen in the command
    // itself and not with the PBX's answer. 103 goes from 7 to 5, joining, while 104 keeps 2.
    EXPECT_EQ(list[1]->m_status, 5);
    EXPECT_EQ(list[2]->m_status, 2);

    // A partner without status is joining (4).
    EXPECT_EQ(session->conferencePartners().size(), 3u);
    // The container says Updated, so the three known participants stay and 105 is appended. With
    // no status given, the partner gets 4 and the participant 5, by the same shift of one.
    session->onGotConferenceInfo(report(Updated, {participant(9, Inserted, "105", std::nullopt)}), 1);
    EXPECT_EQ(session->conferencePartners().back()->m_status, 4);
    EXPECT_EQ(list.back()->m_status, 5);

    // A report with no item removes the row and tells everyone.
    views.calls.clear();
    session->onGotConferenceInfo(report(FullUpdate, {}), 0);
    EXPECT_FALSE(session->getPrivateConference());
    EXPECT_TRUE(session->conferencePartners().empty());
    // The order counts: the lines refresh first, then the window hears of the end, then the tab
    // gets its now empty list, and a last lines refresh follows.
    EXPECT_EQ(views.calls, (QStringList{"lines:yes", "ended", "tab:0", "lines:yes"}));
    views.calls.clear();
    // With no row left to remove, a second empty report must not announce the end again. The lines
    // refresh alone remains.
    session->onGotConferenceInfo(report(FullUpdate, {}), 0);
    EXPECT_EQ(views.calls, QStringList{"lines:yes"});
    // Nothing above waited for the two redial requests; this gives the fake time to take them
    // before teardown.
    serve(50);
}

// The own extension's record carries the private conference's members whenever they change: the session
// keeps them (the Conference button asks whether a private conference exists) and drops the one who left.
TEST_F(ConferenceTest, OwnExtensionRecordCarriesThePrivateConference) {
    // Wraps a participant report in an update of the user's own record, the second way by which
    // members of the private conference reach the session.
    const auto record = [](ConferenceParticipants members) {
        MyExtensionInfo info;
        info.set_action(Updated);
        info.set_id(1);
        *info.mutable_privateconference() = std::move(members);
        return info;
    };
    session->applyMyExtensionInfo(record(
        report(Updated, {participant(500, Inserted, "302", 0), participant(501, Inserted, "101", 0)})));
    EXPECT_TRUE(session->hasPrivateConference());
    EXPECT_TRUE(session->isNumberInPrivateConference("302"));
    EXPECT_TRUE(session->iamInActiveConference());

    // The one who left is named by id alone, without number or status. Participant 500 was 302, so
    // that number must go while 101 keeps the conference alive.
    session->applyMyExtensionInfo(
        record(report(Updated, {participant(500, Deleted, nullptr, std::nullopt)})));
    EXPECT_FALSE(session->isNumberInPrivateConference("302"));
    EXPECT_TRUE(session->hasPrivateConference());

    // A record without the field leaves the conference as it is; an empty list ends it.
    MyExtensionInfo other;
    other.set_action(Updated);
    other.set_id(1);
    other.set_email("user@example.com");
    session->applyMyExtensionInfo(other);
    EXPECT_TRUE(session->hasPrivateConference());
    // The field is present but its list is empty, which ends the conference. The record before it
    // had no such field and changed nothing.
    session->applyMyExtensionInfo(record(report(FullUpdate, {})));
    EXPECT_FALSE(session->hasPrivateConference());
    EXPECT_FALSE(session->getPrivateConference());
}

TEST_F(ConferenceTest, PartnersAtFailedOrDisconnectedMatchOnlyByNumber) {
    // Two partners with opposite states: 103 is disconnected (6) and 104 connected (0). The
    // reports below show which of them can be found by id.
    session->setConferencePartners({std::make_shared<NSConferencePartner>(NSConferencePartner{7, "103", 6}),
                                    std::make_shared<NSConferencePartner>(NSConferencePartner{8, "104", 0})});
    // Both items have an empty number, so the id is all there is to match on.
    session->updatePrivateConferenceParticipants(
        report(Updated, {participant(7, Updated, "", 0), participant(8, Updated, "", 1)}), 2);
    const auto& p = session->conferencePartners();
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(p[0]->m_status, 6);  // id 7 alone does not reach a disconnected partner
    EXPECT_EQ(p[1]->m_status, 1);  // a live one matches by id
    // The number finds the disconnected partner although the id is new: 7 with status 6 becomes 20
    // with status 0. The reference p sees the change because the partner list is updated in place.
    session->updatePrivateConferenceParticipants(report(Updated, {participant(20, Updated, "103", 0)}), 1);
    EXPECT_EQ(p[0]->m_pcmid, 20);
    EXPECT_EQ(p[0]->m_status, 0);
}

namespace {

// A schedule id of 0 and none at all are different cases: the mirror test expects the first to be
// a private conference and the second not.
ConferenceState conference(int id, ActionType action, std::optional<int> scheduleId) {
    ConferenceState c;
    c.set_id(id);
    c.set_action(action);
    if (scheduleId) {
        c.set_scheduleid(*scheduleId);
    }
    return c;
}

}  // namespace

TEST_F(ConferenceTest, ScheduledConferenceMirror) {
    Conferences list;
    list.set_action(FullUpdate);
    auto* a = list.add_items();
    *a = conference(1, FullUpdate, 0);
    auto* b = list.add_items();
    *b = conference(2, FullUpdate, std::nullopt);
    b->set_name("Weekly");
    b->set_isactive(true);
    b->set_pincode("4711");
    // A start that cannot be parsed must not lose the row: the shown date stays empty, while the
    // sorting text keeps the raw string.
    b->set_startat("not a date");
    auto* people = b->mutable_participants();
    people->set_action(FullUpdate);
    *people->add_items() = participant(10, FullUpdate, nullptr, 0);  // known by id only
    *people->add_items() = participant(11, FullUpdate, "102", 1);
    session->onGotScheduledConferences(list, FullUpdate);
    // A reference to the session's own list, so the deletion at the end shows up here as one row
    // less.
    const auto& rows = session->conferences();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_TRUE(rows[0]->m_bIsPrivate);
    EXPECT_FALSE(rows[1]->m_bIsPrivate);
    // Without a schedule id the row's m_confid is -1. The conference id 2 is a separate number,
    // which the PBX's later updates use to find the row.
    EXPECT_EQ(rows[1]->m_audioConference->m_confid, -1);
    EXPECT_EQ(rows[1]->m_audioConference->m_startDate, "");
    EXPECT_EQ(rows[1]->m_audioConference->m_startDateForSorting, "not a date");
    EXPECT_TRUE(session->isConferenceScheduled("Weekly"));
    EXPECT_FALSE(session->isConferenceScheduled("weekly"));

    // The participant known by id gets its number: the record with the number keeps the other's status.
    Conferences update;
    update.set_action(Updated);
    auto* c = update.add_items();
    *c = conference(2, Updated, std::nullopt);
    c->mutable_participants()->set_action(Updated);
    *c->mutable_participants()->add_items() = participant(10, Updated, "102", std::nullopt);
    session->onGotScheduledConferences(update, Updated);
    // This reference outlives the next update, so the session has to refill the participants of
    // the same conference object. Replacing that object would leave the reference dangling.
    auto& list2 = rows[1]->m_audioConference->m_participants;
    // Before the update there were two entries: id 10 without a number, and id 11 with 102. Now 10
    // turns out to be 102 as well, so they must merge into one entry with id 10; matching by id
    // alone would list 102 twice.
    ASSERT_EQ(list2.size(), 1u);
    EXPECT_EQ(list2[0]->m_id, 10);
    EXPECT_EQ(list2[0]->m_status, 1);

    // A full participant container starts over.
    c->mutable_participants()->set_action(FullUpdate);
    c->mutable_participants()->mutable_items(0)->set_id(12);
    c->mutable_participants()->mutable_items(0)->set_number("105");
    // The outer action is still Updated, so the row stays. The inner FullUpdate replaces its
    // participants: id 10 goes and id 12 with 105 is left.
    session->onGotScheduledConferences(update, Updated);
    ASSERT_EQ(list2.size(), 1u);
    EXPECT_EQ(list2[0]->m_number, "105");

    Conferences gone;
    gone.set_action(Updated);
    *gone.add_items() = conference(1, Deleted, std::nullopt);
    *gone.add_items() = conference(99, Deleted, std::nullopt);
    views.calls.clear();
    session->onGotScheduledConferences(gone, Updated);
    EXPECT_EQ(rows.size(), 1u);
    // The callback carries the schedule id, 0, and not the conference id 1. The unknown id 99 is
    // passed over without a callback, and the two deletions together give one tab and one lines
    // refresh.
    EXPECT_EQ(views.calls, (QStringList{"audioended:0", "tab:1", "lines:yes"}));
}

TEST_F(ConferenceTest, ScheduleRequests) {
    // Deleting needs the PIN: the PBX finds the conference by it alone.
    EXPECT_FALSE(session->cmdDeleteScheduledConference(5, ""));
    ASSERT_TRUE(session->cmdDeleteScheduledConference(5, "4711"));
    ASSERT_TRUE(pump([&] { return pbx.countOf(121) == 1; }));
    EXPECT_EQ(changes()[0]->method(), "delete");
    EXPECT_EQ(changes()[0]->hold(), "0");
    EXPECT_EQ(changes()[0]->pin(), "4711");

    // Fetching without a PIN still carries the (required) PinCode, empty; the answer opens the window.
    fakepbx::CommandFault fetched;
    // Replaces the fake's own answer by a schedule with just an id and a name. Clear() comes first
    // so that nothing of the original answer remains.
    fetched.editAnswer = [](GenericMessage& a) {
        a.Clear();
        a.set_messageid(133);
        a.mutable_scheduleconferencerequest()->set_id(5);
        a.mutable_scheduleconferencerequest()->set_name("Board");
    };
    pbx.setCommandFault(134, fetched);
    ASSERT_TRUE(session->cmdGetScheduledConference(5, ""));
    ASSERT_TRUE(pump([&] { return views.opened != nullptr; }));
    // back() is the fetch because nothing else has been sent since. Read it before issuing the
    // next command.
    const auto& get = pbx.requests().back().message->getschedule();
    EXPECT_TRUE(get.has_pincode());
    EXPECT_EQ(get.pincode(), "");
    EXPECT_EQ(views.opened->m_audioConference->m_confid, 5);

    // A new conference is sent without an id; start-now dials conference extension, "*" and the PIN.
    NSConferenceSchedule s;
    s.m_name = "Now";
    s.m_pin = "4711";
    s.m_bStartNow = true;
    // Given in UTC so that the expected startatutc text does not depend on the time zone of the
    // machine running the test.
    s.m_localStartDate = QDateTime(QDate(2026, 12, 14), QTime(12, 0), Qt::UTC);
    ASSERT_TRUE(session->cmdCreateScheduledConference(s));
    ASSERT_TRUE(pump([&] { return !views.dialled.isEmpty(); }));
    EXPECT_EQ(views.dialled, QStringList{"700*4711"});
    const auto& up = pbx.requests().back().message->scheduleconferencerequest();
    EXPECT_FALSE(up.has_id());
    // The delete flag is sent explicitly as false when saving, so both its presence and its value
    // are checked.
    EXPECT_TRUE(up.has_deleteschedule());
    EXPECT_FALSE(up.deleteschedule());
    EXPECT_EQ(up.startatutc(), "2026-12-14 12:00:00");
    EXPECT_TRUE(pbx.violations().isEmpty()) << pbx.violations().join('\n').toStdString();
}

TEST_F(ConferenceTest, ScheduleFieldsOfTheMessageAndTheInternalExternalSplit) {
    // A schedule without a start keeps the default start; its lists skip empty pieces, internal numbers
    // first.
    fakepbx::CommandFault fetched;
    fetched.editAnswer = [](GenericMessage& a) {
        a.Clear();
        a.set_messageid(133);
        auto* m = a.mutable_scheduleconferencerequest();
        m->set_id(8);
        // Splitting at the commas gives "201", "", "1005" and "". The two empty pieces are
        // dropped, and the external number follows after the internal ones.
        m->set_internalparticipants("201,,1005,");
        m->set_calltoexternalnumbers("00491701234567");
    };
    pbx.setCommandFault(134, fetched);
    // Taken before the command, so that it is a lower bound for the default start the session
    // derives from the current time.
    const QDateTime before = QDateTime::currentDateTime();
    ASSERT_TRUE(session->cmdGetScheduledConference(8, "1"));
    ASSERT_TRUE(pump([&] { return views.opened != nullptr; }));
    const NSConferenceSchedule& s = *views.opened->m_audioConference;
    EXPECT_EQ(s.m_confid, 8);
    EXPECT_EQ(s.m_participants, (QStringList{"201", "1005", "00491701234567"}));
    // The start must lie at least 899 seconds after the command, just under a quarter of an hour.
    // There is no upper bound, so a slow run does not fail.
    EXPECT_GE(s.m_localStartDate, before.addSecs(899));
    EXPECT_EQ(s.m_localEndDate, s.m_localStartDate.addSecs(3600));
    EXPECT_EQ(s.m_calendarType, 5);

    // On the wire the numbers no longer than the user's own extension are internal.
    ASSERT_TRUE(session->cmdCreateScheduledConference(s));
    // The last request is still the fetch until the save arrives, so this waits for the message
    // type instead of a count.
    ASSERT_TRUE(pump([&] { return pbx.requests().back().message->has_scheduleconferencerequest(); }));
    const auto& up = pbx.requests().back().message->scheduleconferencerequest();
    // The split goes by length and not by where a number came from. With the own extension 101,
    // "201" stays internal, but "1005" is longer and goes out as external although it was fetched
    // as internal.
    const int own = int(session->extension().length());
    QStringList internal, external;
    for (const QString& p : s.m_participants)
        (p.length() <= own ? internal : external) << p;
    EXPECT_EQ(QString::fromStdString(up.internalparticipants()), internal.join(','));
    EXPECT_EQ(QString::fromStdString(up.calltoexternalnumbers()), external.join(','));
    EXPECT_EQ(up.id(), 8);
}

TEST_F(ConferenceTest, WebMeetings) {
    fakepbx::CommandFault answer;
    answer.editAnswer = [](GenericMessage& a) {
        a.Clear();
        a.set_messageid(224);
        auto* list = a.mutable_activewebmeetings();
        list->set_action(FullUpdate);
        // Four entries must give two rows. "quick meeting" is left out while "Quick Meeting"
        // stays, so the name is compared with its case, and of the two entries with id 3 the first
        // one wins.
        const std::pair<int, const char*> items[] = {
            {1, "quick meeting"}, {2, "Quick Meeting"}, {3, "first"}, {3, "second"}};
        for (const auto& [id, name] : items) {
            auto* w = list->add_items();
            w->set_action(FullUpdate);
            w->set_id(id);
            w->set_name(name);
            w->set_participantsproperties("AT");
        }
    };
    pbx.setCommandFault(154, answer);
    ASSERT_TRUE(session->cmdGetWebMeetings());
    ASSERT_TRUE(pump([&] { return session->conferences().size() == 2; }));
    const auto& rows = session->conferences();
    EXPECT_EQ(rows[0]->m_videoConference->m_id, 2);
    EXPECT_EQ(rows[1]->m_videoConference->m_subject, "first");
    EXPECT_FALSE(rows[1]->m_videoConference->m_bPartHasVideo);
    EXPECT_TRUE(session->isWebMeetingPresent(3));

    struct Case {
        int id;
        ActionType action, container;
        bool audio, video, chat;
        const char* rights;
    } cases[] = {{-1, Inserted, FullUpdate, true, false, true, "AT"},
                 {8, Updated, Updated, false, false, false, ""}};
    // Id -1 stands for a new meeting: it goes out as Inserted, without an id and with a full
    // participant list. Id 8 is a change, so both the meeting and its participant container say
    // Updated.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        V15VideoConference m;
        m.m_id = c.id;
        m.m_bPartHasAudio = c.audio;
        m.m_bPartHasVideo = c.video;
        m.m_bPartHasChat = c.chat;
        const int before = pbx.countOf(153);
        ASSERT_TRUE(session->cmdUpdateWebMeeting(m));
        ASSERT_TRUE(pump([&] { return pbx.countOf(153) == before + 1; }));
        // Runs through to the last match, since the second case must not read the request of the
        // first. The wait above has seen one arrive, so the pointer is set when it is used.
        const WebMeetingState* last = nullptr;
        for (const auto& r : pbx.requests()) {
            if (r.messageId == 153) {
                last = &r.message->upsertwebmeeting();
            }
        }
        const WebMeetingState& w = *last;
        EXPECT_EQ(w.action(), c.action);
        EXPECT_EQ(w.has_id(), c.id != -1);
        EXPECT_EQ(w.participants().action(), c.container);
        EXPECT_EQ(w.participantsproperties(), c.rights);
        EXPECT_EQ(w.calendartype(), 5);
    }
}

// Scheduled conferences kept by the fake PBX: template, creation, fetch, change and deletion, each answer
// landing in the conference window or the conference list.
TEST_F(ConferenceTest, SchedulesKeptByThePbx) {
    // Put straight into the fake's state. It supplies a PIN that is already taken, an id the new
    // conference must exceed, and the one conference left at the end.
    pbx.state().conferences.push_back({7, "Weekly", "4711", "2026-12-15 09:00:00", "2026-12-15 10:00:00"});
    // Looks a row up by its current name and gives null if there is none, so it can serve as a
    // wait condition. It returns the shared row itself, which lets the test check that a rename
    // keeps the same object.
    auto row = [&](const QString& name) -> std::shared_ptr<V15ConferenceStats> {
        for (const auto& r : session->conferences()) {
            if (r->m_bIsAudio && r->m_audioConference->m_name == name) {
                return r;
            }
        }
        return nullptr;
    };
    // Called after the command has been sent. Clearing the old window at that point loses nothing
    // as long as answers are handled only while pump runs.
    auto opened = [&] {
        views.opened = nullptr;
        return pump([&] { return views.opened != nullptr && session->refCount() == 1; });
    };

    // The template: the request is the id alone, the answer opens the window with a fresh PIN.
    ASSERT_TRUE(session->cmdCreateScheduleConferenceTemplate());
    ASSERT_TRUE(opened());
    GenericMessage only;
    only.set_messageid(135);
    // Comparing the serialized bytes proves that the request holds nothing but its message id; one
    // additional field would make them differ.
    EXPECT_EQ(pbx.requests().back().message->SerializeAsString(), only.SerializeAsString());
    // A copy, because later fetches replace views.opened while these values are still needed for
    // comparison.
    NSConferenceSchedule s = *views.opened->m_audioConference;
    EXPECT_EQ(s.m_confid, -1);
    EXPECT_FALSE(s.m_pin.isEmpty());
    EXPECT_NE(s.m_pin, "4711");
    EXPECT_EQ(s.m_conferenceNumber, "700");
    EXPECT_EQ(s.m_localEndDate, s.m_localStartDate.addSecs(3600));

    // Saved: the PBX pushes the new schedule, which becomes a row of the list.
    s.m_name = "Board";
    s.m_description = "Budget";
    ASSERT_TRUE(session->cmdCreateScheduledConference(s));
    ASSERT_TRUE(pump([&] { return row("Board") != nullptr && session->refCount() == 1; }));
    const auto board = row("Board");
    const int id = board->m_audioConference->m_confid;
    EXPECT_GT(id, 7);
    EXPECT_EQ(board->m_audioConference->m_pin, s.m_pin);
    EXPECT_EQ(board->m_audioConference->m_description, "Budget");
    EXPECT_FALSE(board->m_bIsPrivate);
    EXPECT_EQ(views.saved, QStringList{"ok"});

    // Fetched for editing, with and without the PIN; a wrong PIN finds nothing and opens nothing.
    for (const QString& pin : {s.m_pin, QString()}) {
        ASSERT_TRUE(session->cmdGetScheduledConference(id, pin));
        ASSERT_TRUE(opened());
        EXPECT_EQ(views.opened->m_audioConference->m_confid, id);
        EXPECT_EQ(views.opened->m_audioConference->m_name, "Board");
        EXPECT_EQ(views.opened->m_audioConference->m_pin, s.m_pin);
    }
    views.opened = nullptr;
    ASSERT_TRUE(session->cmdGetScheduledConference(id, "0000"));
    // Third fetch in all: two with results in the loop above and this one.
    ASSERT_TRUE(pump([&] { return pbx.countOf(134) == 3 && session->refCount() == 1; }));
    // That no window opens cannot be waited for, so a late callback gets a little time to show up
    // before the check.
    serve(20);
    EXPECT_EQ(views.opened, nullptr);

    // Changed: the same row takes the new name; another conference's PIN is refused to the window.
    NSConferenceSchedule edit = s;
    edit.m_confid = id;
    edit.m_name = "Board 2";
    ASSERT_TRUE(session->cmdCreateScheduledConference(edit));
    ASSERT_TRUE(pump([&] { return row("Board 2") != nullptr && session->refCount() == 1; }));
    // Same pointer, not just the same name: the change must update the existing row, so that
    // whoever holds it sees the new name.
    EXPECT_EQ(row("Board 2"), board);
    EXPECT_EQ(pbx.requests().back().message->scheduleconferencerequest().id(), id);
    // 4711 belongs to the conference put into the fake at the start, so this save collides with
    // it.
    edit.m_pin = "4711";
    ASSERT_TRUE(session->cmdCreateScheduledConference(edit));
    ASSERT_TRUE(pump([&] { return views.saved.size() == 3 && session->refCount() == 1; }));
    EXPECT_EQ(views.saved.back(), "refused:PIN already in use");
    // The refused PIN must not leak into the list: the row keeps the one the PBX last accepted.
    EXPECT_EQ(board->m_audioConference->m_pin, s.m_pin);

    // Deleted by its PIN: the PBX's push removes the row and tells the window; a second time is refused.
    views.calls.clear();
    ASSERT_TRUE(session->cmdDeleteScheduledConference(id, s.m_pin));
    ASSERT_TRUE(pump([&] { return row("Board 2") == nullptr && session->refCount() == 1; }));
    EXPECT_TRUE(views.calls.contains(QStringLiteral("audioended:%1").arg(id)));
    ASSERT_TRUE(session->cmdDeleteScheduledConference(id, s.m_pin));
    // The refusal of a schedule deletion is observed through the log, as no row changes the second
    // time.
    ASSERT_TRUE(pump([&] { return logContains("Conference not found") && session->refCount() == 1; }));
    EXPECT_EQ(pbx.state().conferences.size(), 1u);
    EXPECT_TRUE(pbx.violations().isEmpty()) << pbx.violations().join('\n').toStdString();
}

// Web meetings kept by the fake PBX: listed, created (the answer is the new meeting), changed, deleted.
TEST_F(ConferenceTest, WebMeetingsKeptByThePbx) {
    fakepbx::WebMeeting review;
    review.id = 41;
    review.name = "Review";
    review.startAt = "2026-12-16 14:00:00";
    review.duration = 30;
    review.pin = "90210";
    review.rights = "AT";
    review.participants = {{"k1", "Bert Cole", {}, "102", false}};
    pbx.state().webMeetings = {review};
    auto meeting = [&](const QString& subject) -> std::shared_ptr<V15VideoConference> {
        for (const auto& r : session->conferences()) {
            if (!r->m_bIsAudio && r->m_videoConference->m_subject == subject) {
                return r->m_videoConference;
            }
        }
        return nullptr;
    };
    // Takes the running total of list requests since the start, not the number of new ones, so the
    // calls below count up from 1 to 4.
    auto listed = [&](int requests) {
        return pump([&] { return pbx.countOf(154) == requests && session->refCount() == 1; });
    };

    ASSERT_TRUE(session->cmdGetWebMeetings());
    ASSERT_TRUE(listed(1));
    auto got = meeting("Review");
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->m_id, 41);
    EXPECT_EQ(got->m_pin, "90210");
    EXPECT_EQ(got->m_nDuration, 30);
    EXPECT_TRUE(got->m_bPartHasAudio);
    EXPECT_FALSE(got->m_bPartHasVideo);
    ASSERT_EQ(got->m_participants.size(), 1u);
    EXPECT_EQ(got->m_participants[0]->m_key2, "k1");
    EXPECT_EQ(got->m_participants[0]->m_extension, "102");

    // A new meeting: the PBX answers with it (its id and PIN), and the open tab asks for the list again.
    V15VideoConference fresh;
    fresh.m_subject = "Standup";
    fresh.m_dtStart = QDateTime(QDate(2026, 12, 17), QTime(8, 0), Qt::UTC);
    fresh.m_nDuration = 15;
    auto person = std::make_shared<V15ConfParticipant>();
    person->m_name = "Anna Berg";
    person->m_extension = "101";
    fresh.m_participants = {person};
    ASSERT_TRUE(session->cmdUpdateWebMeeting(fresh));
    ASSERT_TRUE(listed(2));
    auto standup = meeting("Standup");
    ASSERT_NE(standup, nullptr);
    // The fake holds one meeting with id 41, and the new one is expected to get the next number.
    EXPECT_EQ(standup->m_id, 42);
    EXPECT_FALSE(standup->m_pin.isEmpty());
    EXPECT_EQ(standup->m_startDateForSorting, "2026-12-17 08:00:00");
    ASSERT_EQ(standup->m_participants.size(), 1u);
    EXPECT_FALSE(standup->m_participants[0]->m_key2.isEmpty());

    // A change that removes the one participant by key.
    V15VideoConference change = *got;
    change.m_subject = "Review 2";
    // Copy first, then clear: the removed participants are taken from the current list, and the
    // other order would leave nothing to delete. Clearing the copy does not touch the list of the
    // meeting it came from.
    change.m_removed = change.m_participants;
    change.m_participants.clear();
    ASSERT_TRUE(session->cmdUpdateWebMeeting(change));
    ASSERT_TRUE(listed(3));
    // The last request cannot simply be taken, since a list request has followed the save. The
    // loop picks out the latest save by its message id.
    const WebMeetingState* last = nullptr;
    for (const auto& r : pbx.requests()) {
        if (r.messageId == 153) {
            last = &r.message->upsertwebmeeting();
        }
    }
    const WebMeetingState& sent = *last;
    EXPECT_EQ(sent.action(), Updated);
    ASSERT_EQ(sent.participants().items_size(), 1);
    EXPECT_EQ(sent.participants().items(0).action(), Deleted);
    EXPECT_EQ(sent.participants().items(0).key(), "k1");
    ASSERT_NE(meeting("Review 2"), nullptr);
    EXPECT_TRUE(meeting("Review 2")->m_participants.empty());
    EXPECT_EQ(views.saved, (QStringList{"ok", "ok"}));

    // Deleted, then deleted again: the second refusal reaches the tab.
    ASSERT_TRUE(session->cmdDeleteWebMeeting(41));
    ASSERT_TRUE(listed(4));
    EXPECT_EQ(meeting("Review 2"), nullptr);
    EXPECT_NE(meeting("Standup"), nullptr);
    views.calls.clear();
    ASSERT_TRUE(session->cmdDeleteWebMeeting(41));
    ASSERT_TRUE(pump([&] { return views.calls.contains("delfail:Web meeting not found"); }));
    // Still four: a refused deletion changes nothing, so the list is not asked for again.
    EXPECT_EQ(pbx.countOf(154), 4);
    EXPECT_TRUE(pbx.violations().isEmpty()) << pbx.violations().join('\n').toStdString();
}

// A PIN opens a conference to whoever knows it: like the cookie and the nonces, it stays out of the log
// whichever way it passes (partner changes, a schedule saved, dialled or listed).
TEST_F(ConferenceTest, PinsStayOutOfTheLog) {
    // Long enough that it is unlikely to turn up in the log by chance as part of another number.
    const QString pin = QStringLiteral("58203917");
    ASSERT_TRUE(session->cmdAddConferencePartner("102", pin));
    ASSERT_TRUE(session->cmdDropConferencePartner("5", pin));
    ASSERT_TRUE(pump([&] { return pbx.countOf(121) == 2 && session->refCount() == 1; }));

    NSConferenceSchedule s;
    s.m_name = "Now";
    s.m_pin = pin;
    // Starting at once makes the session dial the PIN too, so one save covers the saved, the
    // dialled and the listed way.
    s.m_bStartNow = true;
    s.m_bIsActive = true;
    s.m_addedParticipants = QStringList{"103"};
    s.m_localStartDate = QDateTime(QDate(2026, 12, 14), QTime(12, 0), Qt::UTC);
    ASSERT_TRUE(session->cmdCreateScheduledConference(s));
    // The log is searched after this, so the wait has to cover the dialling, the pushed row and
    // the last answer. A line logged later would escape the check.
    ASSERT_TRUE(pump([&] {
        return !views.dialled.isEmpty() && !session->conferences().empty() && session->refCount() == 1;
    }));
    EXPECT_EQ(views.dialled, QStringList{"700*" + pin});
    // Proves that saving the schedule was logged at all. Without it, the loop below would also
    // pass on an empty log.
    EXPECT_TRUE(logContains(QStringLiteral("setup conference confid:")));
    for (const QString& line : log) {
        EXPECT_FALSE(line.contains(pin)) << line.toStdString();
    }
}
