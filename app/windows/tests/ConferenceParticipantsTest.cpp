/*
 * Checks how participants are added to a conference, removed from it and imported from CSV files,
 * and how CSV text is parsed. The fixture supplies a fake session with two known contacts and a
 * temporary folder for the files. The tests build a bare conference of some kind, call the
 * functions on it and compare both the reported outcome and the conference's own lists. The parser
 * tests work on text in memory and need no fixture.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdlib>

#include "app/model/ContactPhonebookItem.h"
#include "app/windows/ConferenceParticipants.h"
#include "app/windows/CsvReader.h"
#include "app/windows/tests/ConferenceKinds.h"
#include "app/windows/tests/FakeWindowsSession.h"

using participants::Result;

namespace {

ContactPtr contact(const QString& first, const QString& ext, const QString& mail) {
    auto c = ContactPhonebookItem::create();
    c->contactid = 5;
    c->firstname = first;
    c->setExtension(ext);
    c->setDef_email(mail);
    return c;
}

// Bo is entered under his address and Cy under his number, so a filled-in contact shows which of
// the two lookups found it. gtest builds a new fixture per test, so nothing carries over.
class Participants : public ::testing::Test {
protected:
    void SetUp() override {
        session.emails[QStringLiteral("bo@example.com")] =
            contact(QStringLiteral("Bo"), QStringLiteral("201"), QStringLiteral("bo@example.com"));
        session.numbers[QStringLiteral("202")] =
            contact(QStringLiteral("Cy"), QStringLiteral("202"), QStringLiteral("cy@example.com"));
    }
    // Calls that leave out the name reuse p.csv and replace its content. The file is closed and
    // flushed when f goes out of scope, so the importer sees all of it.
    QString write(const QByteArray& text, const QString& name = QStringLiteral("p.csv")) {
        const QString path = dir.filePath(name);
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(text);
        return path;
    }
    FakeWindowsSession session;
    QTemporaryDir dir;
};

}  // namespace

TEST_F(Participants, AddRulesPerConferenceKind) {
    const QString longMail = QString(66, u'a') + QStringLiteral("@x.org");  // 72 characters
    struct Case {
        ConferenceKind kind;
        const char* entry;
        Result result;
        const char* error;
        const char *name, *email, *ext;
    } cases[] = {
        {Audio, "  ", Result::Refused, ".newwebrtccnf.msg.nomail", "", "", ""},
        {Private, "", Result::Refused, "Participant number is invalid", "", "", ""},
        {Private, "ann@example.com", Result::Refused, "Participant number is invalid", "", "", ""},
        {Web, "1234", Result::Refused, ".newwebrtccnf.msg.invmail", "", "", ""},
        {Audio, "12ab", Result::Refused, "Participant number is invalid", "", "", ""},
        {Audio, "1234", Result::Added, "", "1234", "", "1234"},
        {Audio, "+1 234 56", Result::Added, "", "+1 234 56", "", "+1 234 56"},
        {Audio, "202", Result::Added, "", "Cy", "cy@example.com", "202"},
        {Web, "bo@example.com", Result::Added, "", "Bo", "bo@example.com", "201"},
        {Web, "ann@example.museum", Result::Added, "", "", "ann@example.museum", ""},
        {Audio, "", Result::Refused, ".newwebrtccnf.msg.nomail", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        // A new conference for each case, so an entry cannot fail as a duplicate of an earlier
        // one.
        auto conf = conferenceOfKind(c.kind);
        const auto out = participants::addExternal(*conf, QString(), QString::fromUtf8(c.entry));
        EXPECT_EQ(out.result, c.result);
        EXPECT_EQ(out.error, QString::fromUtf8(c.error));
        if (c.result == Result::Added) {
            // An assertion that stops the test, because the lines below index the first
            // participant.
            ASSERT_EQ(conf->m_emails.size(), 1u);
            EXPECT_EQ(conf->m_emails[0]->m_name, QString::fromUtf8(c.name));
            EXPECT_EQ(conf->m_emails[0]->m_email, QString::fromUtf8(c.email));
            EXPECT_EQ(conf->m_emails[0]->m_extension, QString::fromUtf8(c.ext));
        } else {
            EXPECT_TRUE(conf->m_emails.empty());
        }
    }
    // A long address is refused whole, never cut to something that points elsewhere.
    auto conf = conferenceOfKind(Web);
    const auto out = participants::addExternal(*conf, QString(), longMail);
    EXPECT_EQ(out.result, Result::Refused);
    // The text matters as much as the result, since a malformed address is also Refused, but with
    // the invmail message.
    EXPECT_EQ(out.error, QStringLiteral(".newwebrtccnf.msg.longmail"));
}

// Numbers are compared by their digits, so +1 234 and 1234 are the same, and addresses without
// regard to case. A duplicate is Skipped, which is distinct from Refused, and its error is the new
// entry, a line break and the reason.
TEST_F(Participants, DuplicatesAreSkippedWithTheirReason) {
    auto audio = conferenceOfKind(Audio);
    ASSERT_EQ(participants::addExternal(*audio, {}, QStringLiteral("+1 234")).result, Result::Added);
    auto again = participants::addExternal(*audio, {}, QStringLiteral("1234"));
    EXPECT_EQ(again.result, Result::Skipped);
    EXPECT_EQ(again.error,
              QStringLiteral("1234\nA participant with this number already exists. There can be only "
                             "one participant with this number."));
    ASSERT_EQ(participants::addExternal(*audio, {}, QStringLiteral("Ann@Example.com")).result, Result::Added);
    again = participants::addExternal(*audio, {}, QStringLiteral("ann@example.com"));
    EXPECT_EQ(again.error, QStringLiteral("ann@example.com\n.newwebrtccnf.msg.dupmail"));
    EXPECT_EQ(audio->m_emails.size(), 2u);
}

TEST_F(Participants, LockedParticipantsStay) {
    auto conf = conferenceOfKind(Audio);
    participants::addExternal(*conf, {}, QStringLiteral("1"));
    participants::addExternal(*conf, {}, QStringLiteral("2"));
    // The lock is set up with both a non-zero m_id2 and m_bIsInActive. Removal then returns false
    // and leaves the list alone, so index 1 still means the second participant two lines on, and
    // m_removed ends up with that one.
    conf->m_emails[0]->m_id2 = 3;
    conf->m_emails[0]->m_bIsInActive = true;
    EXPECT_FALSE(participants::removeParticipant(*conf, conf->m_emails[0]));
    EXPECT_TRUE(participants::removeParticipant(*conf, conf->m_emails[1]));
    EXPECT_EQ(conf->m_emails.size(), 1u);
    EXPECT_EQ(conf->m_removed.size(), 1u);
}

TEST(CsvReader, QuotedFieldsKeepCommasQuotesAndLineBreaks) {
    // The leading byte order mark is dropped, the blank line makes no record and a doubled quote
    // becomes one. A line break inside quotes stays in the field, CRLF ends a record just as LF
    // does, and the last record counts without a line end.
    const auto r =
        csvreader::parse("\xEF\xBB\xBF\"Lee, Ann\",ann@x.org\n\n\"say \"\"hi\"\"\",\"two\nlines\"\r\nlast");
    ASSERT_TRUE(r.error.isEmpty());
    ASSERT_EQ(r.records.size(), 3u);
    EXPECT_EQ(r.records[0], (QStringList{"Lee, Ann", "ann@x.org"}));
    EXPECT_EQ(r.records[1], (QStringList{"say \"hi\"", "two\nlines"}));
    EXPECT_EQ(r.records[2], (QStringList{"last"}));
}

// A field as long as the file (one long line, quoted or not) is read whole with its buffer grown a few times,
// not once per 128 bytes: each growth may copy the whole field, so that was quadratic in the field's length.
TEST(CsvReader, ALongFieldGrowsItsBufferAFewTimes) {
    // Static, so that the lambda can count without capturing anything.
    static int grows = 0;
    auto counting = [](void* p, size_t n) {
        ++grows;
        return std::realloc(p, n);
    };
    const QByteArray mib(1 << 20, 'x');
    const struct {
        const char* name;
        QByteArray text;
        QString field;  // the record's last field
    } cases[] = {
        {"bare", mib, QString::fromLatin1(mib)},
        {"quoted", "a,\"" + mib + "\"\n", QString::fromLatin1(mib)},
        {"after many short ones", QByteArray("a,b\n").repeated(50'000) + mib, QString::fromLatin1(mib)},
    };
    for (const auto& c : cases) {
        // The count covers a whole parse. In the third case 100,000 short fields come before the
        // long one, so the limit holds only if the buffer is reused from field to field.
        grows = 0;
        const auto r = csvreader::parse(c.text, counting);
        ASSERT_TRUE(r.error.isEmpty()) << c.name;
        ASSERT_FALSE(r.records.empty()) << c.name;
        EXPECT_EQ(r.records.back().last(), c.field) << c.name;
        // Growing by 128 bytes at a time would take 8,192 steps to reach the 1,048,576 bytes of
        // the field, while doubling from 128 takes 13. The limit of 20 tells the two apart without
        // fixing an exact growth rule.
        EXPECT_LE(grows, 20) << c.name;
    }
}

TEST_F(Participants, CsvImportCountsOnlyRowsReallyAdded) {
    struct Case {
        ConferenceKind kind;
        QByteArray text;
        // Blank lines and the name,email heading count as neither. In the first web case Ann is
        // added, while Bob has a number and Cy nothing, so both are skipped. In the private case
        // +44 20 1, 44201 and (44) 20-1 share the digits 44201, so the first is added and the
        // other two are skipped.
        int added, skipped;
    } cases[] = {
        {Audio, "name,email\n\n\"Lee, Ann\", ann@x.org \nBo,1234\n", 2, 0},
        {Audio, "Ann,ann@x.org\nAnn again,ANN@x.org\nMe,bo@example.com\n", 2, 1},
        {Web, "Ann,ann@x.org\nBob,1234\nCy,\n", 1, 2},
        {Web, "\nBob,1234\n", 0, 1},
        // Duplicates by dial digits and by address in any case, however far apart the rows are.
        {Private, "A,+44 20 1\nD,1234\nB,44201\nC,(44) 20-1\n", 2, 2},
        {Audio, "A,ann@x.org\nB,1234\nC,ANN@X.ORG\nD,+1234\nE,1235\n", 3, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        auto conf = conferenceOfKind(c.kind);
        const auto r = participants::importCsv(*conf, {write(c.text)});
        EXPECT_TRUE(r.read);
        EXPECT_EQ(r.added, c.added);
        EXPECT_EQ(r.skipped, c.skipped);
        // Compares the count with the list itself, so a row that was reported but not stored would
        // show up.
        EXPECT_EQ(int(conf->m_emails.size()), c.added);
    }
    auto conf = conferenceOfKind(Audio);
    participants::importCsv(*conf, {write("\"Lee, Ann\", ann@x.org \n")});
    ASSERT_EQ(conf->m_emails.size(), 1u);
    // The comma inside the quotes does not split the name, and the spaces around the address are
    // trimmed.
    EXPECT_EQ(conf->m_emails[0]->m_name, QStringLiteral("Lee, Ann"));
    EXPECT_EQ(conf->m_emails[0]->m_email, QStringLiteral("ann@x.org"));

    // Every row a duplicate: nothing was added, which the window reports.
    const auto dup = participants::importCsv(*conf, {write("X,ann@x.org\n")});
    EXPECT_EQ(dup.added, 0);
    EXPECT_EQ(dup.skipped, 1);
}

TEST_F(Participants, CsvImportReadsTheFirstNonEmptyFileAndReportsUnreadableOnes) {
    auto conf = conferenceOfKind(Audio);
    const QString empty = write("", QStringLiteral("empty.csv"));
    const QString first = write("A,1\n", QStringLiteral("a.csv"));
    const QString second = write("B,2\n", QStringLiteral("b.csv"));
    const auto r = participants::importCsv(*conf, {dir.filePath("missing.csv"), empty, first, second});
    // The missing and the empty file are passed over without failing the import, and b.csv is not
    // read once a.csv has supplied rows.
    EXPECT_EQ(r.added, 1);
    ASSERT_EQ(conf->m_emails.size(), 1u);
    EXPECT_EQ(conf->m_emails[0]->m_name, QStringLiteral("A"));

    // A folder chosen as the file: it cannot be read as text.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder.csv")));
    const auto bad = participants::importCsv(*conf, {dir.filePath(QStringLiteral("folder.csv"))});
    EXPECT_FALSE(bad.read);
    // The prefix alone is compared, because the rest of the message may vary with the system.
    EXPECT_TRUE(bad.error.startsWith(QStringLiteral(".csv.msg.err:\n"))) << bad.error.toStdString();
}
