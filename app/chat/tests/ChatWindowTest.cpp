// Chat windows: reuse by partner set, the receive state machine, sending from the composer, links.
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>

#include "app/chat/ChatComposer.h"
#include "app/chat/ChatView.h"
#include "app/chat/tests/ChatFixture.h"
#include "app/core/Tools.h"

using namespace std::chrono_literals;

namespace {

ChatHeader header(int id, bool isNew = false, bool mine = false, const QString& text = "hi") {
    ChatHeader h;
    h.chatid = id;
    h.message = text;
    h.bNew = isNew;
    h.bMe = mine;
    h.name = mine ? QString() : QStringLiteral("Ann");
    h.rawtime = QDateTime(QDate(2026, 12, 14), QTime(10, id % 60));
    return h;
}

class ChatWindowTest : public ChatTestBase {
protected:
    ChatView* open(std::vector<ContactPtr> partners, bool manual = true) {
        return manager->openChatWindow(partners, "acc1", manual);
    }
    std::vector<int> ids(ChatView* v) {
        std::vector<int> out;
        for (const auto& l : v->lines()) {
            out.push_back(l.h.chatid);
        }
        return out;
    }
    void type(ChatView* v, int key, Qt::KeyboardModifiers mods = Qt::NoModifier, const QString& text = {}) {
        QKeyEvent e(QEvent::KeyPress, key, mods, text);
        QApplication::sendEvent(v->m_composer, &e);
    }
    BridgePtr bridge1001 = [] {
        auto b = std::make_shared<NSBridge>();
        b->m_vex = "1001";
        return b;
    }();
};

}  // namespace

TEST_F(ChatWindowTest, TheSamePartnersInAnyOrderReuseTheWindow) {
    auto a = pbxContact("101", "Ann", 1);
    auto b = pbxContact("102", "Bob", 2, bridge1001);
    ChatView* first = open({a, b});
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->parties(), "101:102@1001");
    EXPECT_EQ(env.fetches, QStringList{"101:102@1001"});
    ChatView* again = open({pbxContact("102", "Bob", 2, bridge1001), pbxContact("101", "Ann", 1)});
    EXPECT_EQ(again, first);
    EXPECT_EQ(manager->windows().size(), 1u);
    // The lookup by addresses needs the same account and the same set.
    EXPECT_EQ(manager->findWindowForExtension({"102@1001", "101"}, "acc1"), first);
    EXPECT_EQ(manager->findWindowForExtension({"102@1001", "101"}, "acc2"), nullptr);
    EXPECT_EQ(manager->findWindowForExtension({"101"}, "acc1"), nullptr);
    EXPECT_EQ(first->recipients().back().m_bridge, "1001");
    EXPECT_EQ(first->windowTitleText(), ".chatwith Ann, Bob@1001");
}

TEST_F(ChatWindowTest, ABlockedPartnerNeverOpensAWindowByItself) {
    env.blocked = {"105"};
    EXPECT_EQ(open({pbxContact("105", "Eve", 5)}, false), nullptr);
    EXPECT_NE(open({pbxContact("105", "Eve", 5)}, true), nullptr);
}

TEST_F(ChatWindowTest, LoopModes) {
    env.history = true;
    ChatView* v = open({pbxContact("101", "Ann", 1)});
    struct Step {
        const char* what;
        int id;
        bool byRequest;
        int loopMode;
        std::vector<int> expected;
    } steps[] = {
        {"a batch of several replaces: first", 3, true, 0, {3}},
        {"middle", 2, true, 1, {2, 3}},
        {"last", 1, true, 2, {1, 2, 3}},
        {"a single push is added", 4, false, 3, {1, 2, 3, 4}},
        {"the same id again shows once", 4, false, 3, {1, 2, 3, 4}},
        {"a new batch of several replaces the transcript", 6, true, 0, {6}},
        {"and completes", 5, true, 2, {5, 6}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        v->onQKGotChatMessage(header(s.id), s.byRequest, s.loopMode);
        EXPECT_EQ(ids(v), s.expected);
    }
    EXPECT_TRUE(v->m_sent->toPlainText().contains("Ann\nhi"));
}

// Answers and pushes come over separate connections: the refetch that follows a read report can be put
// together by the PBX before the user's answer is stored and still arrive after the push that holds it. A
// batch replaces the messages it covers, up to its newest; a newer one stays, and one the batch left out
// among older ones goes.
TEST_F(ChatWindowTest, ABatchOlderThanAShownMessageKeepsIt) {
    env.history = true;
    struct Delivery {
        int id;
        bool mine;
        bool byRequest;
        int loopMode;
    };
    const struct Case {
        const char* what;
        std::vector<Delivery> after;  // what comes once the window shows 1 and 2
        std::vector<int> shown;
    } cases[] = {
        {"the user's answer pushed with the conversation, then the refetch from before it",
         {{3, true, false, 0},
          {2, false, false, 1},
          {1, false, false, 2},
          {2, false, true, 0},
          {1, false, true, 2}},
         {1, 2, 3}},
        {"a partner's message pushed alone, then the refetch from before it",
         {{3, false, false, 3}, {2, false, true, 0}, {1, false, true, 2}},
         {1, 2, 3}},
        {"a refetch that holds the newest still drops what it left out",
         {{3, true, false, 3}, {3, true, true, 0}, {1, false, true, 2}},
         {1, 3}},
    };
    int partner = 102;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ChatView* v = open({pbxContact(QString::number(partner), "Bert", partner)});
        ++partner;
        v->onQKGotChatMessage(header(2, true, false, "Are you in today?"), true, 0);
        v->onQKGotChatMessage(header(1, true, false, "Meet me by the old mill"), true, 2);
        for (const Delivery& d : c.after) {
            const QString text = d.id == 3 ? QStringLiteral("Yes, from ten") : QStringLiteral("earlier");
            v->onQKGotChatMessage(header(d.id, false, d.mine, text), d.byRequest, d.loopMode);
        }
        EXPECT_EQ(ids(v), c.shown);
        EXPECT_TRUE(v->m_sent->toPlainText().contains("Yes, from ten"));
    }
}

TEST_F(ChatWindowTest, AWindowOpenedByAMessageWaitsForItsHistory) {
    ChatView* v = open({pbxContact("101", "Ann", 1)}, false);
    EXPECT_TRUE(v->ignoresNew());
    EXPECT_EQ(v->startTimeCompare(), 0);
    v->onQKGotChatMessage(header(7, true), false, 3);
    EXPECT_TRUE(ids(v).empty());
    v->onQKGotChatMessage(header(7, true), true, 3);
    EXPECT_EQ(ids(v), std::vector<int>{7});
    // The start mark keeps the whole first answer visible.
    EXPECT_EQ(v->startTimeCompare(), chatDateKey(header(7).rawtime));
    EXPECT_TRUE(v->m_sent->toPlainText().contains("hi"));
}

TEST_F(ChatWindowTest, HistoryOffHidesMessagesBeforeTheStartAndTheChoiceIsSaved) {
    ChatView* v = open({pbxContact("101", "Ann", 1)});
    v->onQKGotChatMessage(header(1, false, false, "old"), true, 3);
    // The fixture's application start lies after every message of 2026-12-14.
    EXPECT_FALSE(v->m_sent->toPlainText().contains("old"));
    v->m_ckHistory->setChecked(true);
    EXPECT_TRUE(env.history);
    EXPECT_TRUE(v->m_sent->toPlainText().contains("old"));
    v->m_ckDate->setChecked(false);
    EXPECT_FALSE(env.date);
    EXPECT_TRUE(v->m_sent->toPlainText().startsWith("Ann\nold"));
}

// A conversation opened from the list shows its unread messages (and what followed them) with the history
// off, also once the PBX sends them again as read; older read ones stay hidden.
TEST_F(ChatWindowTest, UnreadMessagesBeforeTheStartShowWithoutTheHistory) {
    ChatView* v = open({pbxContact("101", "Ann", 1)});
    v->m_ckDate->setChecked(false);
    v->onQKGotChatMessage(header(1, false, false, "long ago"), true, 0);
    v->onQKGotChatMessage(header(2, true, false, "unread"), true, 1);
    v->onQKGotChatMessage(header(3, false, true, "my answer"), true, 2);
    EXPECT_EQ(v->m_sent->toPlainText().toStdString(), "Ann\nunread\n\n.me\nmy answer\n\n");
    v->onQKGotChatMessage(header(3, false, true, "my answer"), true, 0);
    v->onQKGotChatMessage(header(2, false, false, "unread"), true, 1);
    v->onQKGotChatMessage(header(1, false, false, "long ago"), true, 2);
    EXPECT_EQ(v->m_sent->toPlainText().toStdString(), "Ann\nunread\n\n.me\nmy answer\n\n");
}

TEST_F(ChatWindowTest, UnreadIdsAreReportedOnceAndSoundWhenDue) {
    ChatView* v = open({pbxContact("101", "Ann", 1)}, false);
    v->onQKGotChatMessage(header(9, true), true, 0);
    v->onQKGotChatMessage(header(8, true, true), true, 2);
    ASSERT_EQ(env.received.size(), 1u);
    EXPECT_EQ(env.received[0].first, std::vector<int32_t>{9});
    EXPECT_EQ(env.received[0].second, "101");
    loop.advance(200ms);
    EXPECT_EQ(env.sounds, 1);
    // The PBX keeps marking the same id new: it is not reported again.
    v->onQKGotChatMessage(header(9, true), true, 3);
    v->onQKGotChatMessage(header(9, true), false, 0);
    v->onQKGotChatMessage(header(10, false), false, 2);
    EXPECT_EQ(env.received.size(), 1u);
}

TEST_F(ChatWindowTest, ReturnSendsAndShiftReturnBreaksTheLine) {
    ChatView* v = open({pbxContact("101", "Ann", 1)});
    v->m_composer->setPlainText("hello");
    v->m_composer->moveCursor(QTextCursor::End);
    type(v, Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(v->m_composer->toPlainText(), "hello\n");
    v->m_composer->setPlainText("hel lo");
    QTextCursor c = v->m_composer->textCursor();
    c.setPosition(3);
    v->m_composer->setTextCursor(c);
    type(v, Qt::Key_Return);
    EXPECT_EQ(v->m_composer->toPlainText(), "hel\n lo");
    EXPECT_TRUE(env.sent.empty());
    v->m_composer->moveCursor(QTextCursor::End);
    type(v, Qt::Key_Return);
    EXPECT_TRUE(env.sent.empty());
    loop.advance(100ms);
    ASSERT_EQ(env.sent.size(), 1u);
    EXPECT_EQ(env.sent[0].first, "hel\n lo");
    EXPECT_EQ(env.sent[0].second, (QList<QPair<QString, QString>>{{"101", ""}}));
    EXPECT_TRUE(v->m_composer->toPlainText().isEmpty());
}

TEST_F(ChatWindowTest, SendingNeedsTheWindowsAccountAndALoggedInSession) {
    ChatView* v = open({pbxContact("101", "Ann", 1)});
    v->m_composer->setPlainText("keep me");
    env.account = "acc2";
    v->clearAndSend();
    env.account = "acc1";
    env.logged = false;
    v->clearAndSend();
    EXPECT_TRUE(env.sent.empty());
    EXPECT_EQ(v->m_composer->toPlainText(), "keep me");
}

// A message that cannot go, that the PBX refuses or whose answer is lost is kept: its text is back in the box
// (before what was typed since), and the transcript says which it was. Only what surely did not go is called
// not sent: after a lost answer or a server error the PBX may have delivered it.
TEST_F(ChatWindowTest, AMessageNotSentIsKeptInTheBox) {
    env.texts.insert(".chat.refusedwhy", "refused (%1)");
    ChatView* v = open({pbxContact("101", "Ann", 1)});
    env.sendable = false;
    v->m_composer->setPlainText("cannot go");
    v->clearAndSend();
    ASSERT_EQ(env.sent.size(), 1u);
    EXPECT_EQ(v->m_composer->toPlainText(), "cannot go");
    EXPECT_TRUE(v->m_sent->toPlainText().contains(".chat.notsent"));

    using Kind = QKCommandFailure::Kind;
    struct Case {
        const char* what;
        Kind kind;
        QString message;
        QString said;
    };
    const Case cases[] = {
        {"refused with a reason", Kind::Refused, " Recipient\nunknown ", "refused (Recipient unknown)"},
        {"refused without one", Kind::Refused, "", ".chat.refused"},
        {"certificate refused", Kind::Certificate, "", ".chat.certrefused"},
        {"answer lost", Kind::NoAnswer, "", ".chat.unconfirmed"},
        {"server error", Kind::ServerError, "", ".chat.unconfirmed"},
    };
    env.sendable = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        v->m_composer->setPlainText("lost");
        v->clearAndSend();
        EXPECT_TRUE(v->m_composer->toPlainText().isEmpty());
        v->m_composer->setPlainText("typed since");
        QKCommandFailure why;
        why.kind = c.kind;
        why.message = c.message;
        env.notSent.back()(why);
        EXPECT_EQ(v->m_composer->toPlainText(), "lost\ntyped since");
        const QStringList lines = v->m_sent->toPlainText().split(u'\n', Qt::SkipEmptyParts);
        EXPECT_EQ(lines.last(), c.said);
    }

    // The window closed before the answer came: nothing to keep it in, and nothing breaks.
    v->clearAndSend();
    manager.reset();
    env.notSent.back()(QKCommandFailure());
}

TEST_F(ChatWindowTest, PastingKeepsTheFirstThousandCharacters) {
    ChatView* v = open({pbxContact("101", "Ann", 1)});
    QMimeData data;
    data.setText(QString(1500, 'a'));
    v->m_composer->insertPlainText(QString());
    QApplication::clipboard()->setMimeData(new QMimeData);
    QApplication::clipboard()->setText(QString(1500, 'a'));
    v->m_composer->paste();
    EXPECT_EQ(v->m_composer->toPlainText().size(), 1000);
}

TEST_F(ChatWindowTest, OnlyWebLinksOpen) {
    ChatView* v = open({pbxContact("101", "Ann", 1)});
    const struct {
        const char* url;
        bool opened;
    } cases[] = {
        {"https://example.org/a?b=1", true},
        {"http://example.org", true},
        {"file:///etc/passwd", false},
        {"smb://server/share", false},
        {"x-custom://launch", false},
        {"javascript:alert(1)", false},
        {"http:relative", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        env.opened.clear();
        v->onLinkClicked(QUrl(c.url));
        EXPECT_EQ(env.opened.size(), c.opened ? 1 : 0);
    }
    EXPECT_EQ(ChatView::linkAction(QUrl("mailto:ann@example.org")), ChatView::LinkAction::AskThenMail);
    // Links in the transcript are found as the text is shown, never run as markup.
    const auto links = ChatTranscript::findLinks("see https://example.org/x. and <b>www.example.com</b>");
    ASSERT_EQ(links.size(), 2);
    EXPECT_EQ(links[0].url, "https://example.org/x");
    EXPECT_EQ(links[1].url, "http://www.example.com");
    v->onQKGotChatMessage(header(1, false, false, "<b>bold</b> https://example.org"), true, 3);
    v->m_ckHistory->setChecked(true);
    EXPECT_TRUE(v->m_sent->toPlainText().contains("<b>bold</b>"));
}

TEST_F(ChatWindowTest, MailLinksAskThenOpenOnlyTheAddressThroughTheDesktop) {
    ChatView* v = open({pbxContact("101", "Ann", 1)});
    QList<QUrl> desktop;
    tools::setUrlOpener([&desktop](const QUrl& u) {
        desktop << u;
        return true;
    });
    auto answer = [v](QMessageBox::StandardButton button) {
        QMessageBox* box = v->window()->findChild<QMessageBox*>();
        if (!box)
            return false;
        EXPECT_TRUE(box->text().endsWith("\nann@example.org")) << box->text().toStdString();
        box->button(button)->click();
        delete box;
        return true;
    };
    const QUrl link("mailto:ann@example.org?attach=/home/ann/.ssh/id_rsa&body=hi");
    v->onLinkClicked(link);
    ASSERT_TRUE(answer(QMessageBox::No));
    EXPECT_TRUE(desktop.isEmpty());
    v->onLinkClicked(link);
    ASSERT_TRUE(answer(QMessageBox::Yes));
    EXPECT_EQ(desktop, QList<QUrl>{QUrl("mailto:ann@example.org")});
    EXPECT_TRUE(env.opened.isEmpty()) << "the browser is for web links only";

    v->onLinkClicked(QUrl("mailto:not-an-address"));
    EXPECT_FALSE(answer(QMessageBox::Yes));
    EXPECT_EQ(desktop.size(), 1);
    tools::setUrlOpener(nullptr);
}

TEST_F(ChatWindowTest, DeletionAcknowledgedForTheSamePartiesClearsAndRefetches) {
    ChatView* v = open({pbxContact("102", "Bob", 2), pbxContact("101", "Ann", 1)});
    v->onQKGotChatMessage(header(1), true, 3);
    env.fetches.clear();
    manager->onDeleteChatComplete("100:101:103");
    EXPECT_EQ(v->lines().size(), 1u);
    manager->onDeleteChatComplete("100:101:102");
    EXPECT_TRUE(v->lines().empty());
    EXPECT_EQ(env.fetches, QStringList{"102:101"});
}

TEST_F(ChatWindowTest, TheWindowsMenuListsWindowsInOpeningOrder) {
    EXPECT_EQ(manager->patchChatMenu(nullptr), nullptr);
    open({pbxContact("101", "Ann", 1)});
    open({pbxContact("102", "Bob", 2)});
    std::unique_ptr<QMenu> menu(manager->patchChatMenu(nullptr));
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->actions().size(), 2);
    EXPECT_EQ(menu->actions()[0]->text(), "Ann");
    EXPECT_EQ(menu->actions()[1]->text(), "Bob");
}

TEST_F(ChatWindowTest, ParticipantsMenuFollowsTheSelection) {
    env.contacts.insert("101", pbxContact("101", "Ann", 1));
    env.contacts.insert("102", pbxContact("102", "Bob", 2));
    ChatView* v = open({env.contacts["101"], env.contacts["102"]});
    auto action = [&](int tag) -> QAction* {
        for (QAction* a : v->m_ctxMenuContacts->actions()) {
            if (a->data().toInt() == tag) {
                return a;
            }
        }
        return nullptr;
    };
    v->validateMenu();
    for (QAction* a : v->m_ctxMenuContacts->actions()) {
        EXPECT_FALSE(a->isEnabled()) << a->text().toStdString();
    }
    v->m_list->selectRow(0);
    v->validateMenu();
    ASSERT_EQ(v->selectedPartners().size(), 1u);
    EXPECT_TRUE(action(7)->isEnabled());  // block
    EXPECT_FALSE(action(8)->isEnabled());
    action(7)->trigger();
    EXPECT_EQ(env.blocked.size(), 1);
    EXPECT_EQ(env.saves, 1);
    v->validateMenu();
    EXPECT_TRUE(action(8)->isEnabled());
    // Blocking only acts for the window's own account.
    env.activeAccount = "acc2";
    action(8)->trigger();
    EXPECT_EQ(env.blocked.size(), 1);
}
