// Grouping chat batches into conversations, and merging them into the conversation list in arrival order.
#include <QApplication>

#include "app/chat/ChatConversationList.h"
#include "app/chat/NSChatHistory.h"
#include "app/chat/tests/ChatFixture.h"
#include "app/schema/GenericMessage.pb.h"

using namespace Kelvo::Notifications;

namespace {

struct Msg {
    int id;
    const char* sender;
    const char* to;
    const char* text = "hi";
    bool isNew = false;
    const char* senderBridge = "";
    const char* toBridge = "";
    const char* party = "";
    int minute = 0;
};

ResponseMyMessages batchOf(const std::vector<Msg>& msgs) {
    ResponseMyMessages r;
    for (const Msg& m : msgs) {
        ChatMessage* c = r.add_messages();
        c->set_id(m.id);
        c->set_sendernumber(m.sender);
        c->set_senderbridgenumber(m.senderBridge);
        c->mutable_recipient()->set_extnumber(m.to);
        c->mutable_recipient()->set_bridgenumber(m.toBridge);
        c->set_message(m.text);
        c->set_isnew(m.isNew);
        c->set_party(m.party);
        auto* t = c->mutable_time();
        t->set_year(2026);
        t->set_month(12);
        t->set_day(14);
        t->set_hour(10);
        t->set_minute(m.minute);
    }
    return r;
}

// "key|group|new|blocked|preview|participants" with participants as "ext@vex/id/name" joined by ","
QString describe(const NSChatInfo& c) {
    QStringList parts;
    for (const ContactPtr& p : c.m_pbitems) {
        const BridgePtr b = p->bridge();
        parts << QStringLiteral("%1%2/%3/%4")
                     .arg(p->extension(), b ? '@' + b->m_vex : QString())
                     .arg(p->contactid)
                     .arg(p->contactid == kContactChatOnly ? p->firstname
                                                           : QString(p->bExtensionDeleted ? "del" : ""));
    }
    return QStringLiteral("%1|%2|%3|%4|%5|%6")
        .arg(c.m_partystring)
        .arg(int(c.m_bGroup))
        .arg(int(c.m_bNew))
        .arg(int(c.m_bBlocked))
        .arg(c.m_message, parts.join(','));
}

}  // namespace

TEST(ChatGrouping, BatchesMakeConversations) {
    const QString sip = "__SIP__" + QString::fromLatin1(QByteArray("sip:ann@example.org|Ann").toBase64());
    const std::string party = ("100:101:" + sip).toStdString();
    const QString longText(200, 'x');
    const std::string longStd = longText.toStdString();
    struct Case {
        const char* what;
        std::vector<Msg> batch;
        QSet<QString> blocked;
        QStringList expected;
    } cases[] = {
        {"three from 101, the last new: one conversation with the last preview",
         {{1, "101", "100", "a"}, {2, "101", "100", "b"}, {3, "101", "100", "c", true}},
         {},
         {"101|0|1|0|c|101/-1/del"}},
        {"mine to 102 behind bridge 1001",
         {{4, "100", "102", "to you", false, "", "1001"}},
         {},
         {"102@1001|0|0|0|to you|102@1001/-1/del"}},
        {"a group with an outside party",
         {{5, "101", "100", "hello all", true, "", "", party.c_str()}},
         {},
         {QString("%1|1|1|0|hello all|101/-1/del,%2/-6/Ann").arg(QString::fromStdString(party), sip)}},
        {"preview: first line, long text cut",
         {{6, "103", "100", "line one\r\nline two"}, {7, "104", "100", longStd.c_str()}},
         {},
         {"103|0|0|0|line one|103/-1/del", "104|0|0|0|" + longText.left(128) + "...|104/-1/del"}},
        {"a new message of a blocked sender leaves the conversation read",
         {{8, "105", "100", "spam", true}},
         {"105"},
         {"105|0|0|1|spam|105/-1/del"}},
        {"a blocked sender behind a bridge is found under its bridged address",
         {{9, "105", "100", "x", true, "9"}, {10, "106", "100", "y", true, "9"}},
         {"105@9"},
         {"105@9|0|0|1|x|105@9/-1/del", "106@9|0|1|0|y|106@9/-1/del"}},
        {"a local extension with the number of a blocked bridged one is not blocked",
         {{11, "105", "100", "z", true}},
         {"105@9"},
         {"105|0|1|0|z|105/-1/del"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ChatGroupingSnapshot snap{"100", true, c.blocked};
        QStringList got;
        for (const ChatInfoPtr& chat : NSChatHistory::group(batchOf(c.batch), snap)) {
            got << describe(*chat);
        }
        EXPECT_EQ(got, c.expected);
    }
}

// The preview is the text up to its first line break, whichever kind comes first.
TEST(ChatGrouping, PreviewIsTheFirstLine) {
    const struct {
        QString text;
        QString preview;
    } cases[] = {
        {"one line", "one line"},
        {"hello\n\rsecond line", "hello"},
        {"hello\r\nsecond line", "hello"},
        {"a\nb\rc", "a"},
        {"a\rb\nc", "a"},
        {"\nfirst line empty", ""},
        {QString("a") + QChar(0x2028) + "b\nc", "a"},
        {QString("a") + QChar(0x2029) + "b", "a"},
        {QString("a") + QChar(0x85) + "b", "a"},
        {"a\vb\fc", "a"},
        {QString(200, 'x') + "\nshort", QString(128, 'x') + "..."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NSChatHistory::preview(c.text), c.preview) << c.text.toStdString();
    }
}

TEST(ChatGrouping, UndecodableOutsidePartyHasAnEmptyName) {
    EXPECT_EQ(NSChatHistory::sipPartyName("__SIP__!!!"), "");
    EXPECT_EQ(NSChatHistory::sipPartyName("__SIP__" + QString::fromLatin1(QByteArray("no bar").toBase64())),
              "no bar");
}

class ChatListTest : public ChatTestBase {
protected:
    std::vector<ChatInfoPtr> chats(std::initializer_list<std::pair<const char*, bool>> keys) {
        std::vector<ChatInfoPtr> out;
        for (const auto& [key, isNew] : keys) {
            auto c = std::make_shared<NSChatInfo>();
            c->m_partystring = key;
            c->m_bNew = isNew;
            out.push_back(c);
        }
        return out;
    }
    QStringList keys() {
        QStringList k;
        for (const ChatInfoPtr& c : manager->conversations().entries()) {
            k << c->m_partystring + (c->m_bNew ? "*" : "");
        }
        return k;
    }
};

TEST_F(ChatListTest, SpecificBatchesMergeAndFullOnesReplace) {
    ChatConversationList& list = manager->conversations();
    list.addHistoryEntries(chats({{"101", false}, {"102", true}, {"103", false}}), false);
    EXPECT_EQ(keys(), (QStringList{"101", "102*", "103"}));
    EXPECT_EQ(env.newChatsNotices, 1);
    list.addHistoryEntries(chats({{"102", false}, {"104", true}}), true);
    EXPECT_EQ(keys(), (QStringList{"101", "102", "103", "104*"}));
    // The unread count stayed 1: nobody is told.
    EXPECT_EQ(env.newChatsNotices, 1);
    list.addHistoryEntries({}, false);
    EXPECT_TRUE(keys().isEmpty());
    EXPECT_EQ(env.newChats, 0);
    EXPECT_EQ(env.newChatsNotices, 2);
}

TEST_F(ChatListTest, BatchesMergeInArrivalOrder) {
    // A large full answer followed by a small push: the push must not be overwritten by the older state.
    std::vector<Msg> big;
    for (int i = 1; i <= 3000; ++i) {
        big.push_back({i, i % 2 ? "101" : "102", "100", "old", false, "", "", "", i % 60});
    }
    manager->setChatHistory(batchOf(big), false);
    manager->setChatHistory(batchOf({{5000, "101", "100", "new one", true, "", "", "", 59}}), true);
    settle();
    ASSERT_EQ(keys(), (QStringList{"101*", "102"}));
    EXPECT_EQ(manager->conversations().entries().front()->m_message, "new one");
}

TEST_F(ChatListTest, DeletePartyStrings) {
    auto bridge = std::make_shared<NSBridge>();
    bridge->m_vex = "1001";
    NSChatInfo group;
    group.m_pbitems = {pbxContact("102", "B", 2, bridge), pbxContact("101", "A", 1)};
    EXPECT_EQ(group.deletePartyString("100"), "100:101:102@1001");
    NSChatInfo single;
    single.m_pbitems = {pbxContact("101", "A", 1)};
    EXPECT_EQ(single.deletePartyString("100"), "101");
    EXPECT_TRUE(single.deleteChat());
    env.logged = false;
    EXPECT_FALSE(single.deleteChat());
    EXPECT_EQ(env.deleted, QStringList{"101"});
}

TEST_F(ChatListTest, LosingTheChatRightEmptiesTheListAndClosesWindows) {
    ChatConversationList& list = manager->conversations();
    list.addHistoryEntries(chats({{"101", true}}), false);
    manager->openChatWindow({pbxContact("101", "A", 1)}, "acc1", true);
    ASSERT_EQ(manager->windows().size(), 1u);
    env.allowed = false;
    manager->onChatRightsChanged();
    EXPECT_TRUE(keys().isEmpty());
    EXPECT_EQ(env.newChats, 0);
    loop.advance(std::chrono::milliseconds(200));
    QApplication::processEvents();
    EXPECT_TRUE(manager->windows().empty());
}

TEST_F(ChatListTest, NamesResolveDeletedParticipants) {
    env.contacts.insert("101", pbxContact("101", "Ann", 1));
    auto chat = NSChatHistory::group(batchOf({{1, "101", "100", "hi", true}}), {"100", true, {}});
    manager->conversations().addHistoryEntries(chat, true);
    const ChatInfoPtr c = manager->conversations().entries().front();
    EXPECT_FALSE(c->m_pbitems.front()->bExtensionDeleted);
    EXPECT_EQ(c->getName(), "Ann");
    EXPECT_EQ(manager->conversations().getMostRecentNewChatName(), "Ann");
}
