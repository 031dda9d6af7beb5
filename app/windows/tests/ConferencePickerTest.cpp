/*
 * Checks the list from which contacts are ticked as conference participants. Two feeds fill it,
 * the local bridge's presence groups and the contact list, and the kind of conference decides
 * which rows a person gets. Picker and test share one conference object, so a tick is checked by
 * looking at its participants. The fixture puts three people in both feeds, which exercises the
 * merging, and installs the user's identity before it creates contacts.
 */
#include <gtest/gtest.h>

#include "app/model/ContactPhonebookItem.h"
#include "app/model/ModelServices.h"
#include "app/model/NSBridge.h"
#include "app/model/PresenceGroup.h"
#include "app/model/PresenceItem.h"
#include "app/windows/ConferencePicker.h"
#include "app/windows/tests/ConferenceKinds.h"

namespace {

// The model's view of the user: extension 100, logged in.
class Me : public ModelServices {
public:
    // The instance is global, so it is cleared again on destruction and no later test reaches a
    // dead object.
    Me() { ModelServices::setInstance(this); }
    ~Me() override { ModelServices::setInstance(nullptr); }
    bool isLoggedIn() const override { return true; }
    QString extension() const override { return QStringLiteral("100"); }
};

// An empty argument means the contact lacks that detail: its setter is not called at all.
ContactPtr person(int id, const QString& name, const QString& ext, const QString& mobile,
                  const QString& mail) {
    auto c = ContactPhonebookItem::create();
    c->contactid = id;
    c->kelvoid = 1;
    c->firstname = name;
    if (!ext.isEmpty())
        c->setExtension(ext);
    if (!mobile.isEmpty())
        c->setDef_mobile(mobile);
    if (!mail.isEmpty())
        c->setDef_email(mail);
    return c;
}

class Picker : public ::testing::Test {
protected:
    void SetUp() override {
        // Extension 100 is the one the services above report, which makes this contact the user.
        // The others cover the mixes that matter: Ann has no mobile, bo no address, Cy just a
        // mobile and Dee just an address. The lower-case bo shows that sorting ignores case.
        me = person(1, QStringLiteral("Me"), QStringLiteral("100"), QStringLiteral("0170"),
                    QStringLiteral("me@x.org"));
        ann = person(2, QStringLiteral("Ann"), QStringLiteral("201"), QString(), QStringLiteral("ann@x.org"));
        bo = person(3, QStringLiteral("bo"), QStringLiteral("202"), QStringLiteral("0171"), QString());
        cy = person(kContactCompany, QStringLiteral("Cy"), QString(), QStringLiteral("0172"), QString());
        dee = person(kContactPersonal, QStringLiteral("Dee"), QString(), QString(),
                     QStringLiteral("dee@x.org"));
        local = std::make_shared<NSBridge>();
        local->m_bLocal = true;
        auto group = PresenceGroup::create();
        for (const ContactPtr& c : {me, ann, bo}) {
            auto item = std::make_shared<PresenceItem>();
            item->pbitem = c;
            group->items.push_back(item);
        }
        local->m_groups.push_back(group);
        // The same contact objects as in the group, plus Cy and Dee, so me, ann and bo reach the
        // picker twice.
        contacts = {me, ann, bo, cy, dee};
    }
    // Lists the destinations of the visible rows in display order.
    static QStringList dests(const ConferencePicker& p) {
        QStringList out;
        for (const PbRowPtr& r : p.visibleRows())
            out << r->m_dest;
        return out;
    }
    // Declared first, so it exists before the contacts and is destroyed after them.
    Me services;
    ContactPtr me, ann, bo, cy, dee;
    std::shared_ptr<NSBridge> local;
    std::vector<ContactPtr> contacts;
};

}  // namespace

TEST_F(Picker, RowsPerConferenceKind) {
    struct Case {
        ConferenceKind kind;
        // A private conference gets a row per number, so bo has 202 and 0171, and the user appears
        // with the mobile but not with extension 100. Audio gives each person one row, preferring
        // the address, then the extension, then the mobile, and leaves the user out. Web keeps
        // those with an address.
        QStringList rows;  // sorted by display name
    } cases[] = {
        {Private, {"201", "202", "0171", "0172", "0170"}},
        {Audio, {"ann@x.org", "202", "0172", "dee@x.org"}},
        {Web, {"ann@x.org", "dee@x.org"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.kind));
        auto conf = conferenceOfKind(c.kind);
        ConferencePicker picker(conf);
        picker.fillFromLocalBridge(local);
        picker.fillFromContacts(&contacts);
        EXPECT_EQ(dests(picker), c.rows);
        // A second fill changes nothing.
        picker.fillFromLocalBridge(local);
        picker.fillFromContacts(&contacts);
        EXPECT_EQ(dests(picker), c.rows);
    }
}

TEST_F(Picker, ParticipantsWithoutContactAreBackFilled) {
    auto conf = conferenceOfKind(Audio);
    auto p = std::make_shared<WebParticipant>();
    // The extension is all this participant has. Filling from the bridge finds bo by it and
    // completes the shared object in place.
    p->m_extension = QStringLiteral("202");
    conf->m_emails.push_back(p);
    ConferencePicker picker(conf);
    picker.fillFromLocalBridge(local);
    EXPECT_EQ(p->m_pbitem, bo);
    EXPECT_EQ(p->m_name, QStringLiteral("bo"));
}

TEST_F(Picker, TicksMirrorParticipantsAndRefusalsExplainThemselves) {
    auto conf = conferenceOfKind(Audio);
    ConferencePicker picker(conf);
    picker.fillFromLocalBridge(local);
    picker.fillFromContacts(&contacts);
    const auto rows = picker.visibleRows();
    // The audio rows are sorted by name, so row 0 is Ann and row 1 is bo.
    const PbRowPtr annRow = rows[0];
    EXPECT_FALSE(picker.isTicked(*annRow));
    // An empty string means the tick was carried out; otherwise the reason comes back.
    EXPECT_TRUE(picker.toggle(annRow).isEmpty());
    ASSERT_EQ(conf->m_emails.size(), 1u);
    EXPECT_EQ(conf->m_emails[0]->m_email, QStringLiteral("ann@x.org"));
    // The row's destination is the address, yet the participant receives the extension too.
    EXPECT_EQ(conf->m_emails[0]->m_extension, QStringLiteral("201"));
    EXPECT_TRUE(picker.isTicked(*annRow));
    picker.toggle(annRow);
    EXPECT_TRUE(conf->m_emails.empty());
    EXPECT_EQ(conf->m_removed.size(), 1u);

    // An address that differs only in case shows no tick, and ticking it is refused.
    auto other = std::make_shared<WebParticipant>();
    other->m_email = QStringLiteral("ANN@x.org");
    conf->m_emails.push_back(other);
    // The tick compares addresses exactly, while the duplicate check ignores case. That is why
    // this row looks free and is still refused.
    EXPECT_FALSE(picker.isTicked(*annRow));
    EXPECT_EQ(picker.toggle(annRow), QStringLiteral("ann@x.org\n.newwebrtccnf.msg.dupmail"));
    EXPECT_FALSE(annRow->m_bSelected);
    EXPECT_EQ(conf->m_emails.size(), 1u);

    // A locked participant's tick does not move.
    const PbRowPtr boRow = rows[1];
    picker.toggle(boRow);
    // Bo was added last, so back() is his entry. A set m_id2 together with m_bIsInActive locks it,
    // and the second toggle leaves both participants in place.
    conf->m_emails.back()->m_id2 = 4;
    conf->m_emails.back()->m_bIsInActive = true;
    EXPECT_FALSE(picker.canToggle(*boRow));
    picker.toggle(boRow);
    EXPECT_EQ(conf->m_emails.size(), 2u);
}

TEST_F(Picker, SearchIsRecomputedAfterEveryFill) {
    auto conf = conferenceOfKind(Audio);
    ConferencePicker picker(conf);
    picker.fillFromLocalBridge(local);
    // Matches Ann although the case differs.
    picker.search(QStringLiteral("AN"));
    EXPECT_EQ(dests(picker), QStringList{QStringLiteral("ann@x.org")});
    picker.cleanData();
    EXPECT_TRUE(dests(picker).isEmpty());
    // The search text survives cleanData, so the new rows are filtered as they arrive. The feeds
    // come in the opposite order this time, with the same result.
    picker.fillFromContacts(&contacts);
    picker.fillFromLocalBridge(local);
    EXPECT_EQ(dests(picker), QStringList{QStringLiteral("ann@x.org")});
    picker.endSearch();
    // The four rows of an audio conference are back, so the search had hidden them and not dropped
    // them.
    EXPECT_EQ(dests(picker).size(), 4);
}

TEST_F(Picker, SessionEndEmptiesWhatEachFeedOwns) {
    auto conf = conferenceOfKind(Audio);
    conf->m_subject = QStringLiteral("Plan");
    ConferencePicker picker(conf);
    picker.fillFromContacts(&contacts);
    // Adds a participant first, so that the empty list checked below is a real change.
    picker.toggle(picker.visibleRows()[0]);
    // A null feed stands for the end of the session. Without the bridge the participants go but
    // the contact rows stay; without the contacts the rows and the subject go too.
    picker.fillFromLocalBridge(nullptr);
    EXPECT_TRUE(conf->m_emails.empty());
    EXPECT_FALSE(picker.visibleRows().empty());
    picker.fillFromContacts(nullptr);
    EXPECT_TRUE(picker.visibleRows().empty());
    EXPECT_TRUE(conf->m_subject.isEmpty());
}
