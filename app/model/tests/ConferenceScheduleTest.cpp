/*
 * Checks the schedule record's list handling and defaults, and the texts of the conference record.
 * No service object is set up, so translated texts are expected as their plain keys and the user's
 * own extension is unknown unless a length is passed in.
 */
#include "app/model/NSConferenceSchedule.h"
#include "app/model/NSConferenceStats.h"

#include <gtest/gtest.h>

// A second participants string is appended, while a second moderators string replaces the first,
// so an empty one clears the list.
TEST(ConferenceSchedule, ListsSkipEmptyPiecesAndModeratorsReplace) {
    NSConferenceSchedule s;
    s.composeParticipantsArray("201,,1005,");
    s.composeParticipantsArray("300");
    EXPECT_EQ(s.m_participants, (QStringList{"201", "1005", "300"}));
    s.composeModeratorsArray("1,2");
    s.composeModeratorsArray("");
    EXPECT_TRUE(s.m_moderators.isEmpty());
    s.composeEmailsArray("a@b.c");
    EXPECT_EQ(s.getEmailsString(), "a@b.c");
}

// A number as long as the own extension counts as internal: with length 3, "200" is a participant
// and "1005" and "2001" are externals.
TEST(ConferenceSchedule, ParticipantsSplitByTheLengthOfTheOwnExtension) {
    NSConferenceSchedule s;
    s.m_participants = {"200", "1005", "2001"};
    EXPECT_EQ(s.getParticipantsString(3), "200");
    EXPECT_EQ(s.getExternalsString(3), "1005,2001");
    // Without a session every participant is external.
    EXPECT_EQ(s.getParticipantsString(), "");
    EXPECT_EQ(s.getExternalsString(), "200,1005,2001");
}

TEST(ConferenceSchedule, DefaultsStartAQuarterHourFromNowForAnHour) {
    const QDateTime before = QDateTime::currentDateTime();
    NSConferenceSchedule s;
    // The clock moves during the test, so the start is held between two readings, each plus 900
    // seconds.
    EXPECT_GE(s.m_localStartDate, before.addSecs(900));
    EXPECT_LE(s.m_localStartDate, QDateTime::currentDateTime().addSecs(900));
    EXPECT_EQ(s.m_localEndDate, s.m_localStartDate.addSecs(3600));
    EXPECT_EQ(s.m_calendarType, 5);
    EXPECT_TRUE(s.m_bIsNew);
    EXPECT_EQ(s.m_confid, -1);
}

TEST(ConferenceStats, DisplayNameAndStatus) {
    NSConferenceStats c;
    c.m_description = "Only a description";
    // A description without a name gives an empty display name; the "noname" text appears only
    // when both are empty.
    EXPECT_EQ(c.getDisplayName(), "");
    c.m_description.clear();
    EXPECT_EQ(c.getDisplayName(), ".shconf.noname");
    c.m_name = "Board";
    c.m_pin = "4711";
    EXPECT_EQ(c.getDisplayName(), "Board");
    EXPECT_EQ(c.getStatus(), ".shconf.inactive, PIN:4711");
}
