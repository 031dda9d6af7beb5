// The chats tab, the new-chat dialog and the chat settings window.
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>

#include "app/chat/ChatComposerWindow.h"
#include "app/chat/ChatContactRows.h"
#include "app/chat/ChatSettingsWindow.h"
#include "app/chat/ChatView.h"
#include "app/chat/StartupChatsView.h"
#include "app/chat/tests/ChatFixture.h"
#include "app/core/ModalWindowController.h"
#include "app/core/Tools.h"
#include "app/mainwindow/PhoneMainWindow.h"
#include "app/mainwindow/tests/ColumnsFit.h"

using namespace std::chrono_literals;

namespace {

ChatInfoPtr conversation(const QString& key, qint64 when, bool isNew, std::vector<ContactPtr> who) {
    auto c = std::make_shared<NSChatInfo>();
    c->m_partystring = key;
    c->m_datecompare = when;
    c->m_bNew = isNew;
    c->m_message = key + " said";
    c->m_pbitems = std::move(who);
    return c;
}

class ChatsTabTest : public ChatTestBase {
protected:
    void SetUp() override {
        ChatTestBase::SetUp();
        // Partners the contacts know stay resolved when the list re-resolves them.
        const char* known[][2] = {
            {"101", "Ann"}, {"102", "Bob"}, {"103", "Cy"}, {"104", "Di"}, {"105", "Eve"}};
        int id = 1;
        for (const auto& k : known) {
            env.contacts.insert(k[0], pbxContact(k[0], k[1], id++));
        }
        tab = std::make_unique<StartupChatsView>();
        tab->resize(400, 300);
        tab->onWindowWillFirstShow();
    }
    void TearDown() override {
        tab.reset();
        ChatTestBase::TearDown();
    }
    QStringList rows() {
        QStringList out;
        for (int r = 0; r < tab->tableGetNumberOfRows(); ++r) {
            out << tab->tableGetObjectValueForColumn("party", r).toString();
        }
        return out;
    }
    std::unique_ptr<StartupChatsView> tab;
};

}  // namespace

TEST_F(ChatsTabTest, NewestFirstWhateverTheSortAndTheSelectionSurvivesARefill) {
    // An empty list asks for the whole list when the tab first shows.
    EXPECT_EQ(env.fetches, QStringList{""});
    std::vector<ChatInfoPtr> list{conversation("101", 10, false, {pbxContact("101", "Ann", 1)}),
                                  conversation("102", 30, true, {pbxContact("102", "Bob", 2)}),
                                  conversation("103", 20, false, {pbxContact("103", "Cy", 3)})};
    manager->conversations().addHistoryEntries(list, false);
    EXPECT_EQ(rows(), (QStringList{"Bob", "Cy", "Ann"}));
    EXPECT_FALSE(tab->connectionLost());
    tab->m_sort.update("party", true);
    tab->onListSortChanged(nullptr);
    EXPECT_EQ(rows(), (QStringList{"Bob", "Cy", "Ann"}));
    tab->m_list->selectRow(1);
    manager->conversations().addHistoryEntries({conversation("104", 40, false, {pbxContact("104", "Di", 4)})},
                                               true);
    EXPECT_EQ(rows(), (QStringList{"Di", "Bob", "Cy", "Ann"}));
    ASSERT_NE(tab->selectedChat(), nullptr);
    EXPECT_EQ(tab->selectedChat()->m_partystring, "103");
    EXPECT_TRUE(tab->rowUnread(1));
}

// At the main window's default width every column of the chats tab shows and no name or date is cut (the
// picture column once pushed the date past the window's edge, and a long date cut names to a few letters).
TEST_F(ChatsTabTest, EveryColumnFitsTheDefaultWindowAndNoNameOrDateIsCut) {
    std::vector<ChatInfoPtr> list;
    for (int i = 0; i < 3; ++i) {
        list.push_back(conversation(QString::number(201 + i), 10 + i, i == 1,
                                    {pbxContact(QString::number(201 + i), "Fiona McAllister", 7 + i)}));
        list.back()->m_dtLocal = QDateTime(QDate(2026, 9, 28), QTime(10 + i * 6, 58));
        list.back()->m_date = tools::formatDateStyled(list.back()->m_dtLocal, tools::DateStyle::Medium,
                                                      tools::DateStyle::Short);
    }
    manager->conversations().addHistoryEntries(list, false);
    tab->resize(int(PhoneMainWindow::kMainPanelWidth), 300);
    tab->show();
    QApplication::processEvents();
    expectColumnsFit(*tab, {"party", "date"});
    QStringList whole;
    for (const auto& c : list)
        whole << c->m_date;
    EXPECT_TRUE(whole.contains(tab->m_list->model()->index(0, 2).data(Qt::ToolTipRole).toString()))
        << "the whole date and time";
}

TEST_F(ChatsTabTest, ABlockedOnlyPartnerIsDrawnDisabledAndNeverUnread) {
    env.blocked = {"105"};
    manager->conversations().addHistoryEntries({conversation("105", 1, true, {pbxContact("105", "Eve", 5)})},
                                               false);
    EXPECT_FALSE(tab->rowEnabled(0));
    EXPECT_FALSE(tab->rowUnread(0));
}

// The bar's buttons sit beside the list, never over its rows.
TEST_F(ChatsTabTest, TheButtonBarLeavesTheListsRowsUncovered) {
    tab->show();
    QCoreApplication::processEvents();
    const QRect list = tab->m_list->geometry();
    for (QToolButton* b : {tab->m_imgChatCompose, tab->m_imgChatSettings, tab->m_imgChatDelete}) {
        const QRect button(b->mapTo(tab.get(), QPoint(0, 0)), b->size());
        EXPECT_TRUE(tab->rect().contains(button)) << b->toolTip().toStdString();
        EXPECT_FALSE(button.intersects(list)) << b->toolTip().toStdString();
    }
}

TEST_F(ChatsTabTest, ButtonsFollowTheSessionTheSelectionAndTheKeypad) {
    manager->conversations().addHistoryEntries({conversation("101", 1, false, {pbxContact("101", "Ann", 1)})},
                                               false);
    EXPECT_TRUE(tab->m_imgChatCompose->isEnabled());
    EXPECT_FALSE(tab->m_imgChatDelete->isEnabled());
    tab->m_list->selectRow(0);
    EXPECT_TRUE(tab->m_imgChatDelete->isEnabled());
    env.allowed = false;
    tab->enableButtons();
    EXPECT_FALSE(tab->m_imgChatCompose->isEnabled());
    EXPECT_FALSE(tab->m_imgChatDelete->isEnabled());
    EXPECT_TRUE(tab->m_imgChatSettings->isEnabled());
    tab->onKeyboardWillShow();
    EXPECT_TRUE(tab->m_imgChatSettings->isHidden());
    tab->onKeyboardDidHide();
    EXPECT_FALSE(tab->m_imgChatSettings->isHidden());
}

TEST_F(ChatsTabTest, MenuOpenAndDelete) {
    manager->conversations().addHistoryEntries({conversation("101", 1, false, {pbxContact("101", "Ann", 1)})},
                                               false);
    tab->validateMenu();
    auto enabled = [&](int tag) {
        for (QAction* a : tab->m_ctxMenuItem->actions()) {
            if (a->data().toInt() == tag) {
                return a->isEnabled();
            }
        }
        return false;
    };
    EXPECT_FALSE(enabled(StartupChatsView::kChat));
    EXPECT_TRUE(enabled(StartupChatsView::kCompose));
    EXPECT_TRUE(enabled(StartupChatsView::kSettings));
    tab->m_list->selectRow(0);
    tab->validateMenu();
    EXPECT_TRUE(enabled(StartupChatsView::kChat));
    EXPECT_TRUE(enabled(StartupChatsView::kDelete));
    EXPECT_TRUE(tab->onListOpenSelectedRow());
    ASSERT_EQ(manager->windows().size(), 1u);
    EXPECT_EQ(manager->windows().front()->parties(), "101");
    EXPECT_TRUE(tab->doDelete());
    EXPECT_EQ(env.deleted, QStringList{"101"});
    // The session ends: the tab empties.
    tab->onQKGotChats(QVariant());
    EXPECT_EQ(tab->tableGetNumberOfRows(), 0);
    EXPECT_TRUE(tab->connectionLost());
}

class ChatDialogsTest : public ChatTestBase {
protected:
    std::vector<ContactPtr> directory() {
        auto bridge9 = std::make_shared<NSBridge>();
        bridge9->m_vex = "9";
        bridges.push_back(bridge9);
        auto me = pbxContact("100", "Me", 10);
        auto phonebook = pbxContact("555", "Book", -1);
        return {pbxContact("00100", "Zed", 3),      me,
                pbxContact("0100", "Yan", 2),       phonebook,
                pbxContact("1203", "Carl", 4),      pbxContact("101", "Anna Smith", 5),
                pbxContact("101", "Anna Smith", 5), pbxContact("101", "Remote", 6, bridge9)};
    }
    QStringList numbers(const ChatContactRows& rows) {
        QStringList out;
        for (int i = 0; i < rows.rowCount(); ++i) {
            out << rows.data(rows.index(i, ChatContactRows::kNumber), Qt::DisplayRole).toString();
        }
        return out;
    }
    std::vector<BridgePtr> bridges;
};

TEST_F(ChatDialogsTest, RowsLeaveOutTheUserPhonebookAndDuplicatesAndSortByExtensionKey) {
    ChatContactRows rows;
    const auto list = directory();
    rows.setContacts(&list);
    EXPECT_EQ(numbers(rows), (QStringList{"101", "101", "1203", "0100", "00100"}));
    rows.searchFor("ann");
    EXPECT_EQ(numbers(rows), (QStringList{"101"}));
    rows.searchFor("12");
    EXPECT_EQ(numbers(rows), (QStringList{"1203"}));
    rows.endSearch();
    EXPECT_EQ(rows.rowCount(), 5);
}

TEST_F(ChatDialogsTest, OkOpensOneGroupChatWithTicksHiddenBySearch) {
    auto* dialog = qobject_cast<ChatComposerWindow*>([] {
        ModalWindowController::registerWindow("ChatComposerWindow", [] { return new ChatComposerWindow; });
        return ModalWindowController::doModeless("ChatComposerWindow", {});
    }());
    ASSERT_NE(dialog, nullptr);
    const auto list = directory();
    dialog->onQKGotFullContacts(&list);
    EXPECT_FALSE(dialog->m_btnOK->isEnabled());
    ChatContactRows& rows = *dialog->m_rows;
    rows.setData(rows.index(0, ChatContactRows::kSel), Qt::Checked, Qt::CheckStateRole);  // 101 Anna
    rows.setData(rows.index(2, ChatContactRows::kSel), Qt::Checked, Qt::CheckStateRole);  // 1203 Carl
    EXPECT_TRUE(dialog->m_btnOK->isEnabled());
    dialog->m_searchContacts->setText("carl");
    EXPECT_EQ(rows.rowCount(), 1);
    dialog->onBtnOK();
    ASSERT_EQ(manager->windows().size(), 1u);
    EXPECT_EQ(manager->windows().front()->parties(), "101:1203");
    loop.advance(200ms);
    ModalWindowController::unregisterWindow("ChatComposerWindow");
}

TEST_F(ChatDialogsTest, ARefreshClearsTheTicks) {
    ChatComposerWindow dialog;
    const auto list = directory();
    dialog.onQKGotFullContacts(&list);
    dialog.m_rows->toggleShownRow(0);
    EXPECT_TRUE(dialog.m_btnOK->isEnabled());
    dialog.onQKGotFullContacts(&list);
    EXPECT_FALSE(dialog.m_btnOK->isEnabled());
}

TEST_F(ChatDialogsTest, SettingsBlockByBridgedExtensionAndPickSounds) {
    ChatSettingsWindow settings;
    const auto list = directory();
    settings.onQKGotFullContacts(&list);
    settings.m_searchContacts->setText("Remote");
    ASSERT_EQ(settings.m_rows->rowCount(), 1);
    settings.m_rows->setData(settings.m_rows->index(0, ChatContactRows::kSel), Qt::Checked,
                             Qt::CheckStateRole);
    EXPECT_EQ(env.blocked, QSet<QString>{"101@9"});
    EXPECT_EQ(settings.m_rows->data(settings.m_rows->index(0, ChatContactRows::kSel), Qt::CheckStateRole),
              Qt::Checked);
    settings.m_rows->toggleShownRow(0);
    EXPECT_TRUE(env.blocked.isEmpty());
    EXPECT_EQ(env.saves, 2);
    // Without an active account a click changes nothing.
    env.activeAccount.clear();
    settings.m_rows->toggleShownRow(0);
    EXPECT_TRUE(env.blocked.isEmpty());

    settings.fillSoundsList("NoSuchSound");
    EXPECT_EQ(settings.m_cbIncomingChat->currentIndex(), 0);
    EXPECT_EQ(settings.m_cbIncomingChat->count(), 11);
    const int pling = settings.m_cbIncomingChat->findText("Pling");
    settings.onSndIncomingChat(pling);
    EXPECT_EQ(env.sound, "Pling");
    settings.onSndIncomingChat(0);
    EXPECT_EQ(env.sound, "");
    EXPECT_FALSE(env.sound.isNull());
}
