// Chat routing against the fake PBX: which messages reach which window, in which order and loop mode.
#include "app/kelvo/QKViews.h"
#include "app/kelvo/tests/KelvoFixture.h"
#include "app/model/ContactPhonebookItem.h"
#include "app/model/ContactsMap.h"
#include "app/model/ModelServices.h"

using namespace Kelvo::Notifications;

namespace {

// The chat block marks of the account, by bridged extension ("101" local, "8101" behind prefix 8 …).
class BlockingServices : public ModelServices {
public:
    QSet<QString> blocked;
    // -1 means that the call has not come, which differs from a call with an empty list.
    int settingsLists = -1;
    int composerLists = -1;
    void chatSettingsGotFullContacts(const std::vector<ContactPtr>& contacts) override {
        settingsLists = int(contacts.size());
    }
    void chatComposerGotFullContacts(const std::vector<ContactPtr>& contacts) override {
        composerLists = int(contacts.size());
    }
    bool hasActiveAccount() const override { return true; }
    bool isChatBlocked(const QString& bridgedExtension) const override {
        return blocked.contains(bridgedExtension);
    }
};

// Manager and window in one object. The session asks the manager for a window by its partners and
// then hands the message to that window, so the partners noted in the first call describe the
// message in the second. That pairing holds as long as each message is preceded by its own lookup.
class RecordingChat : public QKChatManager, public QKChatWindow {
public:
    struct Routed {
        int id;
        int loopMode;
        QStringList partners;
        bool blocked;
        QString name;
    };
    std::vector<Routed> routed;
    // Written by `getWindowForExtension` and copied into the next routed message.
    QStringList lastPartners;
    int historySize = -1;
    bool historySpecific = false;
    int sounds = 0;
    // These three switches stand for a window that is already there, a status that permits chat
    // windows, and the user's preference to have them opened.
    bool windows = true;
    bool canShow = true;
    bool openPref = true;
    QMap<QString, QString> names;  // first names of the phonebook's contacts, by key

    // With `windows` off this answers that no window exists yet, but still notes the partners.
    QKChatWindow* getWindowForExtension(const QStringList& partners, const QString&) override {
        lastPartners = partners;
        return windows ? this : nullptr;
    }
    QKChatWindow* openChatWindow(const std::vector<std::shared_ptr<ContactPhonebookItem>>&,
                                 const QString&) override {
        return this;
    }
    bool canShowIncomingChatWindow() const override { return canShow; }
    bool openChatWindowsPreference() const override { return openPref; }
    void incomingChat() override { ++sounds; }
    void setChatHistory(const ResponseMyMessages& batch, bool specific) override {
        historySize = batch.messages_size();
        historySpecific = specific;
    }
    std::shared_ptr<ContactPhonebookItem> lookupBridgeFormattedNumber(const QString& key) override {
        // A bridged key names the bridge's own contact; the test marks it by a distinct extension.
        auto c = std::make_shared<ContactPhonebookItem>();
        // For example, "101@800" becomes "bridged101" while "101" stays "101". The names in
        // `BlockingServices::blocked` are compared with this extension.
        c->setExtension(key.contains('@') ? QStringLiteral("bridged") + key.section('@', 0, 0) : key);
        // A key without an entry gives an empty name, which is how a contact without a name is set
        // up.
        c->firstname = names.value(key);
        return c;
    }
    void onDeleteChatComplete(const QString&) override {}
    int rightsChanges = 0;
    void onChatRightsChanged() override { ++rightsChanges; }
    bool chatsTabExists() const override { return true; }
    void setM_bSetup(bool) override {}
    // Stores the message together with the partners of the last lookup; the flag between header
    // and loop mode is not kept.
    void onQKGotChatMessage(const ChatHeader& h, bool, int loopMode) override {
        routed.push_back({h.chatid, loopMode, lastPartners, h.bChatBlocked, h.name});
    }
};

// `bridge` marks a sender who sits behind a bridge, and `party` lists the members of a group chat
// separated by colons. Either one is left unset when null, so that a plain message between two
// people carries neither.
ChatMessage message(int id, const char* sender, const char* to, bool isNew, const char* bridge = nullptr,
                    const char* party = nullptr) {
    ChatMessage m;
    m.set_id(id);
    m.set_sendernumber(sender);
    m.mutable_recipient()->set_extnumber(to);
    m.set_isnew(isNew);
    m.set_message("hi");
    if (bridge) {
        m.set_senderbridgenumber(bridge);
    }
    if (party) {
        m.set_party(party);
    }
    return m;
}

class ChatTest : public KelvoTest {
protected:
    // The chat and the services are in place before the session starts, so it finds them from its
    // first message on. The final wait lets the start-up traffic finish; without it, late answers
    // could mix into what a test counts.
    void SetUp() override {
        KelvoTest::SetUp();
        QKViewSlots::instance().chat = &chat;
        ModelServices::setInstance(&services);
        startSession();
        ASSERT_TRUE(loggedInAndStarted());
        ASSERT_TRUE(
            pump([&] { return handlers.answers.contains("GetFolder:216") && session->refCount() == 1; }));
    }
    // The global slots point at members of this fixture, so they are emptied before those members
    // are destroyed.
    void TearDown() override {
        QKViewSlots::instance() = QKViewSlots();
        ModelServices::setInstance(nullptr);
        KelvoTest::TearDown();
    }
    RecordingChat chat;
    BlockingServices services;
};

}  // namespace

TEST_F(ChatTest, APushOf600RoutesTheLast500NewestFirst) {
    GenericMessage push;
    push.set_messageid(209);
    for (int i = 1; i <= 600; ++i) {
        *push.mutable_mychatmessages()->add_messages() = message(i, "102", "101", true);
    }
    pbx.pushMessage(push);
    // The history gets the whole batch of 600, while the routing below is capped at 500.
    ASSERT_TRUE(pump([&] { return chat.historySize == 600; }));
    ASSERT_EQ(chat.routed.size(), 500u);
    EXPECT_EQ(chat.routed.front().id, 600);
    // The newest 500 of 600 messages are 600 down to 101; the oldest 100 are left out.
    EXPECT_EQ(chat.routed.back().id, 101);
    // The loop mode tells the window where a message stands in its batch: 0 for the first one
    // routed, 1 for those between and 2 for the last. A message that is alone in its batch gets 3,
    // as the next test shows.
    EXPECT_EQ(chat.routed.front().loopMode, 0);
    EXPECT_EQ(chat.routed[1].loopMode, 1);
    EXPECT_EQ(chat.routed.back().loopMode, 2);
    EXPECT_TRUE(chat.historySpecific);
}

TEST_F(ChatTest, Routing) {
    // `ids` and `modes` are given in routing order, newest first, so messages 1 and 2 are expected
    // as 2, 1 with modes 0 and 2. In the row for all parties, message 1 is not new and message 2
    // is the user's own, so just 3 is routed. Its mode is 0 and not 3, which fits its place as the
    // first of three messages and not the number that passed the filter.
    struct Case {
        const char* what;
        std::vector<ChatMessage> messages;
        bool allParties;
        std::vector<int> ids;
        std::vector<int> modes;
    } cases[] = {
        {"one message", {message(1, "102", "101", true)}, false, {1}, {3}},
        {"two", {message(1, "102", "101", false), message(2, "102", "101", false)}, false, {2, 1}, {0, 2}},
        {"all parties: only new incoming ones",
         {message(1, "102", "101", false), message(2, "101", "102", true), message(3, "103", "101", true)},
         true,
         {3},
         {0}},
        {"mine without a recipient is dropped",
         {[] {
             auto m = message(4, "101", "102", true);
             // Without a recipient there is nobody to find a window for: the sender is the user.
             m.clear_recipient();
             return m;
         }()},
         false,
         {},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        chat.routed.clear();
        ResponseMyMessages list;
        for (const auto& m : c.messages) {
            *list.add_messages() = m;
        }
        session->onGotChatMessages(list, true, c.allParties);
        std::vector<int> ids, modes;
        for (const auto& r : chat.routed) {
            ids.push_back(r.id);
            modes.push_back(r.loopMode);
        }
        EXPECT_EQ(ids, c.ids);
        EXPECT_EQ(modes, c.modes);
    }
}

// A partner's message carries the sender's name: the PBX's when it sends one, else the phonebook's, else
// the number; the user's own carry none.
TEST_F(ChatTest, PartnerMessagesAreNamed) {
    chat.names = {{"102", "Bert"}};
    ResponseMyMessages list;
    auto named = message(1, "102", "101", true);
    // The blanks around the name must be gone when it reaches the window.
    named.set_sendername(" Bertram ");
    *list.add_messages() = named;
    *list.add_messages() = message(2, "102", "101", true);
    *list.add_messages() = message(3, "103", "101", true);
    *list.add_messages() = message(4, "101", "102", false);
    session->onGotChatMessages(list, true, false);
    QStringList names;
    for (const auto& r : chat.routed) {
        names << r.name;
    }
    // Newest first, so the list reads against the order of adding: 4 is the user's own, 3 comes
    // from a number the phonebook has no name for, 2 takes the phonebook's name, and 1 the PBX's,
    // which wins over "Bert".
    EXPECT_EQ(names, (QStringList{QString(), "103", "Bert", "Bertram"}));
}

// The two messages test how the partners are found. In the first, the party "201:101:205" decides:
// the user's own 101 is taken out and 201 and 205 remain, whatever the sender and recipient fields
// say. In the second, the sender has the same digits as the user but sits behind bridge 800, so it
// is another person and must be addressed as "101@800".
TEST_F(ChatTest, PartnersAndBlocking) {
    ResponseMyMessages list;
    *list.add_messages() = message(1, "201", "202", true, nullptr, "201:101:205");
    // Blocked is the bridged sender 101@800, not the local extension 101.
    *list.add_messages() = message(2, "101", "101", true, "800");
    services.blocked = {"bridged101"};
    session->onGotChatMessages(list, false, false);
    // Index 0 is the second message, because the newest is routed first.
    ASSERT_EQ(chat.routed.size(), 2u);
    EXPECT_EQ(chat.routed[0].partners, (QStringList{"101@800"}));
    EXPECT_TRUE(chat.routed[0].blocked);
    EXPECT_EQ(chat.routed[1].partners, (QStringList{"201", "205"}));
    EXPECT_FALSE(chat.routed[1].blocked);

    // No window and a status that denies chat windows: nothing opens, nothing sounds.
    chat.routed.clear();
    chat.windows = false;
    chat.canShow = false;
    session->onGotChatMessages(list, false, false);
    EXPECT_TRUE(chat.routed.empty());
    EXPECT_EQ(chat.sounds, 0);
    // The status now permits chat windows but the preference is off. Each of the two messages
    // still makes its sound, although no window exists. The block is lifted first, so that it
    // plays no part in the count.
    chat.canShow = true;
    chat.openPref = false;
    services.blocked.clear();
    session->onGotChatMessages(list, false, false);
    EXPECT_EQ(chat.sounds, 2);
}

TEST_F(ChatTest, OnlyAMessagesAnswerReplacesTheList) {
    // Forgets what the start-up may have delivered, so that any list set from here on shows up.
    chat.historySize = -1;
    fakepbx::CommandFault other;
    // Swaps the answer for a valid message of another type. It must not be taken as an empty list,
    // which would wipe the chat history.
    other.editAnswer = [](GenericMessage& a) {
        a.Clear();
        a.set_messageid(221);
        a.mutable_myrights();
    };
    pbx.setCommandFault(111, other);
    ASSERT_TRUE(session->cmdGetChatMessages2({}, {}, false));
    // Nothing is meant to change, so there is no result to wait for; the end of the command has to
    // be seen from the request count and the reference count.
    ASSERT_TRUE(pump([&] { return pbx.countOf(111) == 1 && session->refCount() == 1; }));
    EXPECT_EQ(chat.historySize, -1);
    const auto& req = pbx.requests().back().message->getmymessages();
    // The empty number is sent as a field, not left off.
    EXPECT_TRUE(req.has_fromnumber());
    EXPECT_FALSE(req.onlynew());
    // The fake's own answer is a 209: it replaces the list.
    ASSERT_TRUE(session->cmdGetChatMessages2({}, {}, false));
    ASSERT_TRUE(pump([&] { return chat.historySize >= 0; }));
    // A list that was asked for replaces everything, in contrast to the pushed one, which arrives
    // with this flag set.
    EXPECT_FALSE(chat.historySpecific);
    // A message without text and one without recipients are both refused on the spot.
    EXPECT_FALSE(session->cmdSendChatMsg({}, {{"102", {}}}));
    EXPECT_FALSE(session->cmdSendChatMsg("hi", {}));
}

// Each step waits until its request has arrived and the session is idle again, so that the next
// step starts from rest and the counts belong to one command.
TEST_F(ChatTest, PartiesDeleteAndReceivedReachThePbx) {
    ASSERT_TRUE(session->cmdGetChatParties());
    ASSERT_TRUE(pump([&] { return pbx.countOf(138) == 1 && session->refCount() == 1; }));

    ASSERT_TRUE(session->cmdSendChatMsg("hello", {{"102", {}}}));
    ASSERT_TRUE(pump([&] { return pbx.countOf(110) == 1 && session->refCount() == 1; }));
    // The acknowledged send refetches the whole list.
    ASSERT_TRUE(pump([&] { return pbx.countOf(111) >= 1 && session->refCount() == 1; }));

    ASSERT_TRUE(session->cmdDeleteChat("102"));
    ASSERT_TRUE(pump([&] { return pbx.countOf(139) == 1 && session->refCount() == 1; }));
    // The request is searched for by id and not taken from the end of the list, as others may have
    // followed. An entry may have no decoded message, hence the check before it is used.
    const auto del = std::find_if(pbx.requests().begin(), pbx.requests().end(),
                                  [](const auto& r) { return r.message && r.message->messageid() == 139; });
    ASSERT_NE(del, pbx.requests().end());
    ASSERT_EQ(del->message->deletechat().items_size(), 1);
    EXPECT_EQ(del->message->deletechat().items(0), "102");
}

TEST_F(ChatTest, ChatDialogsGetTheContactsAtOnce) {
    std::vector<ContactPtr> two;
    for (const char* ext : {"201", "202"}) {
        two.push_back(ContactPhonebookItem::create());
        two.back()->setExtension(ext);
    }
    session->contactsMap().addContacts(two, true);
    // The expected number is read from the map, since it may hold more than the two contacts added
    // here.
    const int count = int(session->contactsMap().contacts().size());
    services.settingsLists = services.composerLists = -1;
    session->getBlockedChatUsers();
    // Checked straight after the call with no pumping in between: the contacts must be handed over
    // within the call itself. Each request serves its own dialog, so the other count stays at -1.
    EXPECT_EQ(services.settingsLists, count);
    EXPECT_EQ(services.composerLists, -1);
    session->getChatContacts();
    EXPECT_EQ(services.composerLists, count);
}

// The window is told about changes of the right, not about every set of parameters: off counts
// once, the repeated off adds nothing, and on makes two. While the right is off, chat commands are
// refused.
TEST_F(ChatTest, TheChatRightFollowsThePbx) {
    ResponseSystemParameters params;
    params.set_chatisenabled(false);
    session->onGotSystemParams(params);
    EXPECT_EQ(chat.rightsChanges, 1);
    EXPECT_FALSE(session->cmdGetChatMessages2({}, {}, false));
    session->onGotSystemParams(params);
    EXPECT_EQ(chat.rightsChanges, 1);
    params.set_chatisenabled(true);
    session->onGotSystemParams(params);
    EXPECT_EQ(chat.rightsChanges, 2);
    EXPECT_TRUE(session->cmdGetChatMessages2({}, {}, false));
}

namespace {

// Both sessions reachable by number, as two clients on one PBX; both route into the one recording window.
class TwoSessionsHub : public FakeHub {
public:
    // Holds the addresses of the fixture's pointers and not the sessions. A session that ends sets
    // its pointer to null, so the lookup sees that at once instead of handing out a dead session.
    QKSession** sessions[2] = {nullptr, nullptr};
    QKSession* qkGetSession(int number) override {
        return number >= 0 && number < 2 && sessions[number] ? *sessions[number] : nullptr;
    }
};

class ChatTwoUsersTest : public ChatTest {
protected:
    // The first session is already running when the second one is added. User 103 exists in the
    // fake PBX but has no session: it is there to make a group of three and to be a recipient the
    // PBX knows.
    void SetUp() override {
        ChatTest::SetUp();
        twoHub.sessions[0] = &session;
        twoHub.sessions[1] = &other;
        QKHub::setInstance(&twoHub);
        fakepbx::User third;
        third.extension = QStringLiteral("103");
        third.password = QStringLiteral("third");
        third.id = 3;
        pbx.state().users[third.extension] = third;
        // The number has to match the index in `twoHub.sessions`, as the hub finds the session by
        // it.
        other = new QKSession(1);
        ASSERT_TRUE(other->createSession2(&other, QKConnector::serverBaseOf(pbx.baseUrl()), pbx.baseUrl(),
                                          QStringLiteral("102"), QStringLiteral("other"),
                                          QStringLiteral("acc2")));
        ASSERT_TRUE(other->cmdLogin());
        // The pointer is checked too, because it becomes null if the session ends before its
        // stream has started.
        ASSERT_TRUE(pump([&] { return other && other->streamStarted(); }));
        ASSERT_TRUE(pump([&] { return other->refCount() == 1 && session->refCount() == 1; }));
        // Drops whatever the second login brought along, so that the tests see just their own
        // messages.
        chat.routed.clear();
    }
    // Releasing a session finishes later, in the event loop. The wait lets it end while the first
    // session and the fixture are still up; the pointer turning null is the sign.
    void TearDown() override {
        if (other) {
            other->release2(true);
            pump([this] { return other == nullptr; });
        }
        ChatTest::TearDown();
    }
    TwoSessionsHub twoHub;
    QKSession* other = nullptr;
};

}  // namespace

// A message to two people is a group chat: the PBX pushes it to each recipient's stream, and the recipient's
// session routes it to the window of the other two members.
TEST_F(ChatTwoUsersTest, AGroupMessageReachesTheRecipientsSession) {
    ASSERT_TRUE(session->cmdSendChatMsg(QStringLiteral("team"), {{"102", {}}, {"103", {}}}));
    // Both sessions write into the same list, so the partners tell them apart: 102 sees the group
    // as 101 and 103, whereas the sender would see 102 and 103.
    const auto fromAnna = [&] {
        return std::find_if(chat.routed.begin(), chat.routed.end(), [](const RecordingChat::Routed& r) {
            return r.partners == QStringList{"101", "103"};
        });
    };
    ASSERT_TRUE(pump([&] { return fromAnna() != chat.routed.end(); }));
    EXPECT_EQ(fromAnna()->loopMode, 3);
    EXPECT_FALSE(fromAnna()->blocked);
    // The search result is used without a check for the end of the list. The message has already
    // come back from the PBX by now, so a request with this id must be there.
    const RequestSendChatMessage& sent =
        std::find_if(pbx.requests().begin(), pbx.requests().end(), [](const auto& r) {
            return r.messageId == 110;
        })->message->sendchatmessage();
    EXPECT_EQ(sent.message(), "team");
    ASSERT_EQ(sent.recipients_size(), 2);
    EXPECT_EQ(sent.recipients(0).extnumber(), "102");
    EXPECT_EQ(sent.recipients(1).extnumber(), "103");
    EXPECT_FALSE(sent.recipients(0).has_bridgenumber());
    EXPECT_FALSE(sent.has_sipfrom());
    EXPECT_EQ(fromAnna()->id, pbx.state().chat.back().id);
    // The party names all three members, the sender included; each session takes itself out to get
    // the partners.
    EXPECT_EQ(pbx.state().chat.back().party, "101:102:103");

    // The sender refetches its list after the acknowledgement; an unknown recipient is refused, and then
    // nothing is refetched.
    ASSERT_TRUE(pump([&] { return session->refCount() == 1 && other->refCount() == 1; }));
    // Taken when both sessions are idle, since a refetch still under way from the first message
    // would spoil the comparison below.
    const int fetches = pbx.countOf(111);
    ASSERT_TRUE(session->cmdSendChatMsg(QStringLiteral("hello?"), {{"555", {}}}));
    ASSERT_TRUE(pump([&] { return pbx.countOf(110) == 2 && session->refCount() == 1; }));
    EXPECT_TRUE(logContains(QStringLiteral("HTTP SendChatMsg failed, error [Unknown recipient 555]")));
    // Leaves time for a refetch that should not happen to show up.
    serve(20);
    EXPECT_EQ(pbx.countOf(111), fetches);
    EXPECT_TRUE(pbx.violations().isEmpty()) << pbx.violations().join('\n').toStdString();
}
