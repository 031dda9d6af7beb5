// Conference records, web participants, conference list rows and call-history entries.
#include "app/model/CallHistoryItem.h"
#include "app/model/ContactPhonebookItem.h"
#include "app/model/V15Conference.h"
#include "app/model/V15ConferenceStats.h"
#include "app/model/tests/FakeModelServices.h"

#include <gtest/gtest.h>

namespace {

class ConferenceTest : public ::testing::Test {
protected:
    void SetUp() override {
        svc.myExt = S("100");
        svc.myMail = S("me@example.com");
    }
    // Registers the contact under its number, so conversions that look a number up find it. A
    // second call for the same number replaces the entry with a new object. The name is "N" plus
    // the number, so 201 shows as "N201".
    ContactPtr contactWithMail(const char* number, const char* mail) {
        auto c = ContactPhonebookItem::create();
        c->contactid = 5;
        c->setExtension(S(number));
        c->firstname = S("N") + S(number);
        c->setDef_email(S(mail));
        svc.contactsByNumber[S(number)] = c;
        return c;
    }
    FakeModelServices svc;
};

// The PIN and number are random, so only their shape can be checked: six characters, and a star
// followed by four more. The start is tested against a lower bound because the clock keeps
// running.
TEST_F(ConferenceTest, DefaultsAreRandomAndInTheFuture) {
    auto a = V15Conference::initForAudio();
    EXPECT_EQ(a->m_pin.size(), 6);
    EXPECT_TRUE(a->m_conferenceNumber.startsWith(QLatin1Char('*')));
    EXPECT_EQ(a->m_conferenceNumber.size(), 5);
    EXPECT_EQ(a->m_nDuration, 60);
    EXPECT_TRUE(a->m_videoConference);
    EXPECT_GT(a->m_dtStart, QDateTime::currentDateTime().addSecs(800));
}

TEST_F(ConferenceTest, AudioFromScheduleFiltersOwnAndDuplicates) {
    contactWithMail("201", "Anna@x.com");
    NSConferenceSchedule s;
    s.m_confid = 12;
    s.m_name = S("Weekly");
    s.m_pin = S("4711");
    s.m_localStartDate = QDateTime::fromSecsSinceEpoch(1000000);
    // The duration is kept in whole minutes and rounded down: 89 / 60 gives 1.
    s.m_localEndDate = s.m_localStartDate.addSecs(89);
    s.m_conferenceNumber = S("");
    s.m_participants = {S("100"), S("201"), S("0170")};
    s.m_emails = {S("ME@example.com"), S("anna@X.com"), S("bo@x.com"), S("BO@x.com")};
    auto c = V15Conference::initForAudio(s, false);
    EXPECT_EQ(c->m_id, 12);
    EXPECT_EQ(c->m_nDuration, 1);  // 89 seconds
    EXPECT_EQ(c->m_dtStart, s.m_localStartDate);
    EXPECT_TRUE(c->m_conferenceNumber.startsWith(QLatin1Char('*')));  // empty number keeps the random one
    QStringList shown;
    for (const auto& p : c->m_emails)
        shown << p->getDisplayName();
    EXPECT_EQ(shown, (QStringList{S("N201 (Anna@x.com)"), S("0170"), S("bo@x.com")}));
    EXPECT_EQ(c->m_emails[0]->m_id2, 1);

    NSConferenceSchedule past;
    past.m_confid = -1;
    // With bNew set, the conference must start in the future.
    auto fresh = V15Conference::initForAudio(past, true);
    EXPECT_GT(fresh->m_dtStart, QDateTime::currentDateTime().addSecs(800));
}

// A web meeting can invite by address only. Switching to it removes the rows without one, and
// switching back does not restore them.
TEST_F(ConferenceTest, SwitchToWebMeetingDropsNumberOnlyParticipants) {
    auto c = V15Conference::initForAudio();
    auto num = std::make_shared<WebParticipant>();
    num->m_extension = S("0170");
    auto mail = std::make_shared<WebParticipant>();
    mail->m_email = S("a@b.com");
    c->m_emails = {num, mail};
    c->switchToAudioType(false);
    ASSERT_EQ(c->m_emails.size(), 1u);
    c->switchToAudioType(true);
    EXPECT_EQ(c->m_emails.size(), 1u);
    // A null answer means the destination may be added; otherwise the answer is the text as typed,
    // a line break and the reason.
    EXPECT_TRUE(c->canAddDest(S("0170")).isNull());
    EXPECT_EQ(c->canAddDest(S("A@B.com")), S("A@B.com\nT(.newwebrtccnf.msg.dupmail)"));
    // The number is put back by hand, as the switch removed it, so that the duplicate test for
    // audio conferences has something to find.
    c->m_emails.push_back(num);
    EXPECT_TRUE(c->canAddDest(S("0170")).startsWith(S("0170\nA participant with this number")));
    c->switchToAudioType(false);
    EXPECT_TRUE(c->canAddDest(S("0170")).isNull());  // web meetings test e-mails only
    c->deleteParticipant(mail);
    // Deleting the same participant twice must record it only once, otherwise the removal would be
    // listed twice.
    c->deleteParticipant(mail);
    EXPECT_EQ(c->m_removed.size(), 1u);
}

// Shows how the rows become a schedule. An m_id2 other than -1 marks a participant the PBX already
// knows; a row with -1 is also listed in m_addedParticipants.
TEST_F(ConferenceTest, AudioScheduleListsModeratorAndAddedParticipants) {
    auto c = V15Conference::initForAudio();
    auto fromPbx = std::make_shared<WebParticipant>();
    fromPbx->m_id2 = 1;
    fromPbx->m_extension = S("201");
    auto added = std::make_shared<WebParticipant>();
    added->m_extension = S("202");
    added->m_email = S("x@y.com");
    c->m_emails = {fromPbx, added};
    auto later = c->createAudioConferenceSchedule(false);
    EXPECT_EQ(later->m_moderators, QStringList{S("100")});
    // For a later start the user's own number heads the participants; the immediate start further
    // down leaves it out, though the other rows are the same.
    EXPECT_EQ(later->m_participants, (QStringList{S("100"), S("201"), S("202")}));
    EXPECT_EQ(later->m_addedParticipants, QStringList{S("202")});
    EXPECT_EQ(later->m_emails, QStringList{S("x@y.com")});
    // The default 60 minutes become 3600 seconds between start and end.
    EXPECT_EQ(later->m_localStartDate.secsTo(later->m_localEndDate), 3600);
    auto now = c->createAudioConferenceSchedule(true);
    EXPECT_EQ(now->m_participants, (QStringList{S("201"), S("202")}));
    EXPECT_TRUE(now->m_bStartNow);
}

// Combines the people already in the private conference with newly picked contacts. Someone in
// both must appear once, keeping the data from the row, and the user is left out.
TEST_F(ConferenceTest, PrivateConferenceMergesRowMembersAndContacts) {
    auto row = V15ConferenceStats::initForAudio();
    row->m_bIsPrivate = true;
    auto me = std::make_shared<V15AudioConfParticipant>();
    me->m_number = S("100");
    auto bob = std::make_shared<V15AudioConfParticipant>();
    bob->m_number = S("201");
    bob->m_id = 4;
    row->m_audioConference->m_participants = {me, bob};
    contactWithMail("201", "bob@x.com");
    // Registering 201 again makes a different contact object, so Bob's duplicate has to be
    // recognised by his data and not by the pointer.
    auto again = contactWithMail("201", "bob@x.com");
    auto cara = contactWithMail("202", "cara@x.com");
    std::vector<ContactPtr> picked{again, cara};
    auto c = V15Conference::initForPrivate(row.get(), &picked);
    EXPECT_TRUE(c->m_bIsPrivate);
    // The private conference uses id 0, unlike a new scheduled one, whose id starts at -1.
    EXPECT_EQ(c->m_id, 0);
    ASSERT_EQ(c->m_emails.size(), 2u);
    // Bob keeps the id 4 from the row, and his name comes from the contact found under 201, since
    // the row gave only a number.
    EXPECT_EQ(c->m_emails[0]->m_id2, 4);
    EXPECT_EQ(c->m_emails[0]->m_name, S("N201"));
    // Cara was picked but is not in the conference yet, which shows as id -1 and the inactive
    // flag.
    EXPECT_EQ(c->m_emails[1]->m_id2, -1);
    EXPECT_TRUE(c->m_emails[1]->m_bIsInActive);
    EXPECT_EQ(row->m_audioConference->m_participants.size(), 2u);  // the row itself is unchanged
}

// Takes a meeting through the editable conference and back into a request. The window works on the
// meeting's own record, so the request has to be a separate copy or edits would show in the list
// before they are accepted.
TEST_F(ConferenceTest, WebMeetingRoundTrip) {
    auto meeting = std::make_shared<V15VideoConference>();
    meeting->m_id = 31;
    meeting->m_subject = S("Plan");
    meeting->m_nVideoBitrate = 2048;
    auto self = std::make_shared<V15ConfParticipant>();
    // The upper-case letters check that the user is recognised without regard to case.
    self->m_email = S("ME@example.com");
    auto guest = std::make_shared<V15ConfParticipant>();
    guest->m_email = S("guest@x.com");
    guest->m_key2 = S("gk");
    meeting->m_participants = {self, guest};
    auto gone = std::make_shared<V15ConfParticipant>();
    meeting->m_removed = {gone};

    auto conf = V15Conference::initForVideo(meeting);
    EXPECT_FALSE(conf->m_bIsAudio);
    EXPECT_EQ(conf->m_videoConference, meeting);  // the row's record itself
    ASSERT_EQ(conf->m_emails.size(), 1u);         // the user is not listed
    EXPECT_EQ(conf->m_emails[0]->m_key2, S("gk"));
    conf->m_subject = S("Plan B");
    // This participant was never in m_emails, yet deleteParticipant() still records it, so the
    // request reports it as removed.
    auto dropped = std::make_shared<WebParticipant>();
    dropped->m_email = S("old@x.com");
    conf->deleteParticipant(dropped);

    auto request = conf->createVideoConferenceSchedule(true);
    EXPECT_NE(request, meeting);
    EXPECT_EQ(request->m_subject, S("Plan B"));
    // 2048 differs from the class default of 1024, so the check fails if the request starts from a
    // new record instead of a copy of the meeting.
    EXPECT_EQ(request->m_nVideoBitrate, 2048);  // the meeting's settings are kept
    EXPECT_TRUE(request->m_bStartNow);
    // The request is built from the edited rows, so it holds just the guest, while the source
    // meeting still has both people.
    ASSERT_EQ(request->m_participants.size(), 1u);
    EXPECT_EQ(request->m_participants[0]->m_email, S("guest@x.com"));
    ASSERT_EQ(request->m_removed.size(), 2u);  // the meeting's own removed entry, then the new one
    EXPECT_EQ(request->m_removed[1]->m_email, S("old@x.com"));
    EXPECT_EQ(meeting->m_participants.size(), 2u);  // the source is untouched
    EXPECT_EQ(meeting->m_subject, S("Plan"));

    auto copy = V15Conference::initForAudio();
    copy->clone(*conf);
    // Comparing vectors of shared pointers compares the pointers, so the clone must share the
    // participant objects and not copy them.
    EXPECT_EQ(copy->m_emails, conf->m_emails);
    EXPECT_EQ(copy->m_videoConference, meeting);
}

// Goes through the conditions for a join link in turn: an id, a key for the user's address and a
// plain host.
TEST_F(ConferenceTest, JoinLinkUsesTheUsersKeyAndRefusesUnsafeHosts) {
    svc.webHost = S("meet.example.com:8443");
    V15VideoConference v;
    EXPECT_TRUE(v.composeWebMeetingURL().isNull());  // not created yet
    v.m_id = 3;
    // This entry matches the user's address but has a null key. It stands first so that the search
    // must go on to the next one.
    auto keyless = std::make_shared<V15ConfParticipant>();
    keyless->m_email = S("ME@example.com");
    keyless->m_key2 = QString();
    auto keyed = std::make_shared<V15ConfParticipant>();
    keyed->m_email = S("me@example.com");
    keyed->m_key2 = S("k/2 x");
    v.m_participants = {keyless, keyed};
    // The slash and the space in the key have to be escaped, or the slash would add a path
    // segment.
    EXPECT_EQ(v.composeWebMeetingURL(), S("https://meet.example.com:8443/join/k%2F2%20x"));
    // The participant's key is still there, so the result also shows that the moderator's key is
    // taken first.
    v.m_moderator = std::make_shared<V15ConfParticipant>();
    v.m_moderator->m_email = S("me@EXAMPLE.com");
    v.m_moderator->m_key2 = S("org");
    EXPECT_EQ(v.composeWebMeetingURL(), S("https://meet.example.com:8443/join/org"));
    // The key and id are valid here, so only the host can make the link null: a path, a space, a
    // user part and an empty host are each refused.
    for (const char* bad : {"evil.com/path?", "a b", "x@evil.com", ""}) {
        svc.webHost = S(bad);
        EXPECT_TRUE(v.composeWebMeetingURL().isNull()) << bad;
    }
    // A numeric IPv6 address is accepted only in brackets, without which its colons could not be
    // told from the one before a port.
    svc.webHost = S("[fe80::1]");
    v.openWebMeeting();
    EXPECT_EQ(svc.calls.last(), S("url:https://[fe80::1]/join/org"));
}

// Covers the rights letters and the display names, including the fallback of getName() to the part
// of the address before the @.
TEST_F(ConferenceTest, RightsAndParticipantNames) {
    V15VideoConference v;
    v.setParticipantsRights(S("VA"));
    EXPECT_TRUE(v.m_bPartHasAudio && v.m_bPartHasVideo);
    EXPECT_FALSE(v.m_bPartHasChat);
    // An empty rights string must clear the flags set by "VA" and not leave them standing.
    v.setParticipantsRights(S(""));
    EXPECT_FALSE(v.m_bPartHasAudio || v.m_bPartHasVideo || v.m_bPartHasChat);
    V15ConfParticipant p;
    p.m_email = S("jane.doe@x.com");
    EXPECT_EQ(p.getName(), S("jane.doe"));
    p.m_name = S("Jane");
    EXPECT_EQ(p.getName(), S("Jane"));

    // The display column prefers the address as the second part and the v15 column the number, so
    // only the third row, which has all three values, differs between them. A name equal to the
    // second part is shown once, and an empty name counts as none.
    struct Case {
        const char *name, *ext, *mail, *display, *v15;
    } const cases[] = {
        {nullptr, "101", nullptr, "101", "101"},
        {"Anna", "101", nullptr, "Anna (101)", "Anna (101)"},
        {"Anna", "101", "a@x.com", "Anna (a@x.com)", "Anna (101)"},
        {"a@x.com", nullptr, "a@x.com", "a@x.com", "a@x.com"},
        {"101", "101", nullptr, "101", "101"},
        {"", nullptr, "a@x.com", "a@x.com", "a@x.com"},
        {nullptr, nullptr, nullptr, nullptr, nullptr},
    };
    for (const Case& k : cases) {
        WebParticipant w;
        w.m_name = S(k.name);
        w.m_extension = S(k.ext);
        w.m_email = S(k.mail);
        EXPECT_EQ(w.getDisplayName(), S(k.display)) << k.display;
        EXPECT_EQ(w.getDisplayNameV15(true), S(k.v15)) << k.v15;
    }
}

// Follows the three kinds of row through texts, layout and actions. The order of steps matters, as
// the keypad flag and the session are switched on svc part way through.
TEST_F(ConferenceTest, ConferenceRows) {
    auto priv = V15ConferenceStats::initForAudio();
    priv->m_bIsPrivate = true;
    EXPECT_EQ(priv->name(), S(""));
    EXPECT_EQ(priv->startDate(), S("T(.myprivateconf)"));
    EXPECT_EQ(priv->tooltip(), S("T(.myprivateconf)"));
    auto audio = V15ConferenceStats::initForAudio();
    audio->m_audioConference->m_startDateForSorting = S("2026-12-14 10:00:00");
    EXPECT_GT(priv->sortingDate(), audio->sortingDate());
    EXPECT_TRUE(priv->createCell().joinHidden);

    // One of the three participants is new and adds no height: with the base of 20 that makes 20 +
    // 2 * 36 = 92.
    for (bool fresh : {false, false, true}) {
        auto p = std::make_shared<V15AudioConfParticipant>();
        p->m_bNew = fresh;
        audio->m_audioConference->m_participants.push_back(p);
    }
    EXPECT_EQ(audio->height(), 92.0);
    // Making the record active switches the bullet, the edit and delete pictures and their tips
    // together.
    audio->m_audioConference->m_bActive = true;
    ConferenceCellContent cell = audio->createCell();
    EXPECT_EQ(cell.interfaceFile, S("V15ConferenceCellEx"));
    EXPECT_EQ(cell.bullet.name, S("AudioConference_green"));
    EXPECT_EQ(cell.editImage.name, S("addcontact"));
    EXPECT_EQ(cell.deleteImage.name, S("ContactDrop"));
    EXPECT_EQ(cell.editTip, S("T(.addmorepeople)"));
    EXPECT_EQ(cell.deleteTip, S("T(.confend)"));

    auto web = V15ConferenceStats::initForVideo();
    EXPECT_EQ(web->height(), 20.0);
    // Set only after the audio tips were checked, since the keypad empties all tips in cells built
    // from now on. The row's own tooltip() does not depend on it.
    svc.keypad = true;
    ConferenceCellContent webCell = web->createCell();
    EXPECT_FALSE(webCell.joinHidden);
    EXPECT_EQ(webCell.interfaceFile, S("V15ConferenceCell"));
    EXPECT_TRUE(webCell.bulletTip.isEmpty() && webCell.joinTip.isEmpty());
    EXPECT_EQ(web->tooltip(), S("Video Conference"));

    audio->m_audioConference->m_confid = 8;
    audio->m_audioConference->m_pin = S("1234");
    web->m_videoConference->m_id = 9;
    audio->doEdit();
    audio->doDelete();
    web->doDelete();
    priv->doDelete();
    web->doEdit();
    // The calls are recorded in order: an audio edit only requests the schedule, deleting the
    // private row ends it, and a web edit opens the window directly.
    EXPECT_EQ(svc.calls, (QStringList{S("getConf:8:1234"), S("delConf:8:1234"), S("delMeeting:9"),
                                      S("endPrivate"), S("confWindow")}));
    // Without a session none of the actions may reach the services, so the list must stay empty.
    svc.session = false;
    svc.calls.clear();
    audio->doDelete();
    priv->doEdit();
    EXPECT_TRUE(svc.calls.isEmpty());
}

// Covers the texts of a call entry and whether it can be dialled again.
TEST_F(ConferenceTest, CallHistoryTexts) {
    CallHistoryItem fresh;
    EXPECT_EQ(fresh.m_idqk, -1);
    EXPECT_TRUE(fresh.getNameOrNumber().isNull());
    EXPECT_TRUE(fresh.getViaDisplayName().isNull());
    // Only type 5 adds the queue in brackets, by name or, if that is empty, by number; type 4
    // ignores it. An empty caller name falls back to the number.
    struct Case {
        int type;
        const char *name, *number, *queueName, *queueNumber, *want;
    } const cases[] = {
        {5, "Anna", "101", "Sales", "800", "Anna (Sales)"},
        {5, "Anna", "101", "", "800", "Anna (800)"},
        {5, "Anna", "101", nullptr, nullptr, "Anna"},
        {4, "Anna", "101", "Sales", "800", "Anna"},
        {2, "", "101", nullptr, nullptr, "101"},
    };
    for (const Case& k : cases) {
        CallHistoryItem it;
        it.m_type = k.type;
        it.m_name = S(k.name);
        it.m_number = S(k.number);
        it.m_queueName = S(k.queueName);
        it.m_queueNumber = S(k.queueNumber);
        EXPECT_EQ(it.getNameOrNumber(), S(k.want)) << k.want;
    }
    CallHistoryItem via;
    // Role 3 puts "Transferred by" before the name and number. With neither set the result is null
    // whatever the role's text, and role -1 gives the bare number.
    via.m_viaRole = 3;
    via.m_viaName = S("Bo");
    via.m_viaNumber = S("102");
    EXPECT_EQ(via.getViaDisplayName(), S("Transferred by Bo 102"));
    via.m_viaRole = 2;
    via.m_viaName = via.m_viaNumber = QString();
    EXPECT_TRUE(via.getViaDisplayName().isNull());
    via.m_viaRole = -1;
    via.m_viaNumber = S("102");
    EXPECT_EQ(via.getViaDisplayName(), S("102"));

    CallHistoryItem call;
    // "PlayFile" is not a number that can be dialled, so calling is disabled even with a line
    // free.
    call.m_number = S("PlayFile");
    EXPECT_FALSE(call.isEnabledForCall());
    call.m_number = S("0170123");
    EXPECT_TRUE(call.isEnabledForCall());
    // The same number that was accepted just before is refused once no line is free.
    svc.freeLine = false;
    EXPECT_FALSE(call.isEnabledForCall());
}

}  // namespace
