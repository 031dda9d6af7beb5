// Two users of the fake PBX chat with each other through real API sessions and chat windows.
#include <QApplication>
#include <QCheckBox>

#include "app/chat/ChatComposer.h"
#include "app/chat/ChatEnv.h"
#include "app/chat/ChatView.h"
#include "app/chat/ChatWndManager.h"
#include "app/kelvo/QKViews.h"
#include "app/kelvo/tests/KelvoFixture.h"
#include "app/model/ContactPhonebookItem.h"

namespace {

// The chat environment of whichever session the test acts as.
class SessionChatEnv : public ChatEnv {
public:
    QKSession* current = nullptr;
    bool hasSession() const override { return current; }
    bool isLogged() const override { return current && current->canRequest(); }
    bool chatAllowed() const override { return true; }
    QString accountKey() const override { return current ? current->accountKey() : QString(); }
    QString extension() const override { return current ? current->extension() : QString(); }
    void getChatMessages(const QString& party) override { current->cmdGetChatMessages2(party, {}, false); }
    bool sendChatMsg(const QString& text, const QList<QPair<QString, QString>>& to,
                     std::function<void(const QKCommandFailure&)> notSent) override {
        return current->cmdSendChatMsg(text, to, std::move(notSent));
    }
    void setChatReceived(const std::vector<int32_t>& ids, const QString& party) override {
        current->cmdSetChatReceived(ids, party);
    }
    bool canShowIncomingChatWindow() const override { return true; }
    QString translate(const QString& key) const override {
        return key == u".chat.refusedwhy" ? QStringLiteral("refused (%1)") : key;
    }
    qint64 appStartKey() const override { return 0; }
};

// Both sessions stay reachable by number, as two clients on one PBX.
class TwoSessionsHub : public FakeHub {
public:
    QKSession** sessions[2] = {nullptr, nullptr};
    QKSession* qkGetSession(int number) override {
        return number >= 0 && number < 2 && sessions[number] ? *sessions[number] : nullptr;
    }
};

class ChatPbxTest : public KelvoTest {
protected:
    void SetUp() override {
        KelvoTest::SetUp();
        twoHub.sessions[0] = &session;
        twoHub.sessions[1] = &other;
        QKHub::setInstance(&twoHub);
        ChatEnv::setInstance(&env);
        manager = std::make_unique<ChatWndManager>();
        QKViewSlots::instance().chat = manager.get();
    }
    void TearDown() override {
        QKViewSlots::instance() = QKViewSlots();
        if (other) {
            other->release2(true);
            pump([this] { return other == nullptr; });
        }
        manager.reset();
        ChatEnv::setInstance(nullptr);
        KelvoTest::TearDown();
    }
    QKSession* startOther() {
        other = new QKSession(1);
        EXPECT_TRUE(other->createSession2(&other, QKConnector::serverBaseOf(pbx.baseUrl()), pbx.baseUrl(),
                                          QStringLiteral("102"), QStringLiteral("other"),
                                          QStringLiteral("acc2")));
        EXPECT_TRUE(other->cmdLogin());
        return other;
    }
    // User 101 logged in, with the chat window to 102 open.
    ChatView* openChatToBert() {
        QKSession::setChatDelayForTests(3600);
        startSession();
        EXPECT_TRUE(loggedInAndStarted());
        env.current = session;
        auto bert = ContactPhonebookItem::create();
        bert->setExtension("102");
        return manager->openChatWindow({bert}, "acc1", true);
    }
    TwoSessionsHub twoHub;
    SessionChatEnv env;
    std::unique_ptr<ChatWndManager> manager;
    QKSession* other = nullptr;
};

}  // namespace

TEST_F(ChatPbxTest, AMessageTypedByOneUserShowsInTheOthersWindow) {
    QKSession::setChatDelayForTests(3600);
    startSession();
    ASSERT_TRUE(loggedInAndStarted());
    startOther();
    ASSERT_TRUE(pump([&] { return other && other->streamStarted(); }));

    // User 102 opens the chat with 101 and asks for its history.
    env.current = other;
    auto ann = ContactPhonebookItem::create();
    ann->setExtension("101");
    ann->firstname = "Anna";
    ChatView* bertsWindow = manager->openChatWindow({ann}, "acc2", true);
    ASSERT_NE(bertsWindow, nullptr);
    ASSERT_TRUE(pump([&] { return pbx.countOf(111) >= 1 && other->refCount() == 1; }));
    bertsWindow->m_ckHistory->setChecked(true);

    // User 101 writes to 102 and presses Return.
    env.current = session;
    auto bert = ContactPhonebookItem::create();
    bert->setExtension("102");
    ChatView* annasWindow = manager->openChatWindow({bert}, "acc1", true);
    ASSERT_NE(annasWindow, bertsWindow);
    annasWindow->m_composer->setPlainText("ping from 101");
    annasWindow->m_composer->moveCursor(QTextCursor::End);
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r");
    QApplication::sendEvent(annasWindow->m_composer, &enter);
    ASSERT_TRUE(pump([&] { return pbx.countOf(110) == 1; }));

    // The PBX pushes it to 102's stream, and 102's window shows it.
    env.current = other;
    ASSERT_TRUE(pump([&] { return bertsWindow->m_sent->toPlainText().contains("ping from 101"); }));
    EXPECT_TRUE(annasWindow->m_composer->toPlainText().isEmpty());
}

// The PBX delivers a message but its answer is lost, then refuses the next: each time the text comes back
// into the box; the refusal is told with the PBX's reason.
TEST_F(ChatPbxTest, AMessageThePbxDidNotTakeComesBackIntoTheBox) {
    ChatView* window = openChatToBert();
    ASSERT_NE(window, nullptr);
    const auto lastLine = [window] {
        const QStringList lines = window->m_sent->toPlainText().split(u'\n', Qt::SkipEmptyParts);
        return lines.isEmpty() ? QString() : lines.last();
    };
    const size_t stored = pbx.state().chat.size();

    fakepbx::CommandFault lost;
    lost.closeAfterCarryingOut = true;
    pbx.setCommandFault(110, lost);
    window->m_composer->setPlainText("lost on the way");
    window->clearAndSend();
    EXPECT_TRUE(window->m_composer->toPlainText().isEmpty());
    ASSERT_TRUE(pump([&] { return window->m_composer->toPlainText() == u"lost on the way"; }))
        << window->m_composer->toPlainText().toStdString();
    EXPECT_EQ(pbx.state().chat.size(), stored + 1) << "delivered";
    // The PBX's list, pushed after the delivery, shows it in the transcript.
    ASSERT_TRUE(pump([&] { return window->m_sent->toPlainText().contains(u"lost on the way"); }));

    fakepbx::CommandFault refused;
    refused.refusal = "Recipient unknown";
    pbx.setCommandFault(110, refused);
    window->clearAndSend();
    ASSERT_TRUE(pump([&] { return window->m_composer->toPlainText() == u"lost on the way"; }));
    EXPECT_EQ(lastLine(), u"refused (Recipient unknown)");
    EXPECT_EQ(pbx.state().chat.size(), stored + 1) << "not carried out";
    EXPECT_EQ(pbx.countOf(110), 2);
}

TEST_F(ChatPbxTest, ALongHistoryRoutesItsLast500AndGroupsAll600) {
    ChatView* window = openChatToBert();
    ASSERT_NE(window, nullptr);
    window->m_ckHistory->setChecked(true);
    // The first 100 messages come from 103, the last 500 from 102.
    Kelvo::Notifications::ResponseMyMessages answer;
    for (int i = 1; i <= 600; ++i) {
        auto* m = answer.add_messages();
        m->set_id(i);
        m->set_sendernumber(i <= 100 ? "103" : "102");
        m->mutable_recipient()->set_extnumber("101");
        m->set_message(QString("message %1").arg(i).toStdString());
    }
    session->onGotChatMessages(answer, true, false);
    ASSERT_EQ(window->lines().size(), 500u);
    EXPECT_EQ(window->lines().front().h.chatid, 101);
    EXPECT_EQ(window->lines().back().h.chatid, 600);
    ASSERT_TRUE(pump([&] { return manager->conversations().entries().size() == 2; }))
        << manager->conversations().entries().size();
    EXPECT_EQ(manager->conversations().entries()[0]->m_partystring, "103");
    EXPECT_EQ(manager->conversations().entries()[0]->m_message, "message 100");
    EXPECT_EQ(manager->conversations().entries()[1]->m_message, "message 600");
}
