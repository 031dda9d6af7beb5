// The main view: layout, the first drawing, the dial-pad slide and its notices, the pop-up placement, the
// tab container, the main menu's validation and handlers, the alerts and the update announcement.
#include "MainFakes.h"
#include "MwFixture.h"

#include "app/core/HubWindows.h"
#include "app/core/ModalWindowController.h"
#include "app/core/ResetableTimer.h"
#include "app/core/SIPEngineListener.h"
#include "app/mainwindow/CompactSearchView.h"
#include "app/mainwindow/CompactStatusView.h"
#include "app/mainwindow/KeyboardFrameView.h"
#include "app/mainwindow/MainContainers.h"
#include "app/mainwindow/PhoneLineView.h"
#include "app/mainwindow/PhoneMainView.h"
#include "app/mainwindow/UiAnimation.h"
#include "app/mainwindow/UiMenus.h"
#include "app/model/FwProfileManager.h"

#include <QAbstractButton>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QTest>

using namespace std::chrono_literals;

class MainViewTest : public MwTest {
protected:
    MainViewTest() {
        hub.m_session.set(static_cast<IApiSession*>(&session), &session);
        hub.m_windowOpener = &opener;
        hub.m_accountsManager = &accounts;
        view = new PhoneMainView(&top);
        top.resize(279, 620);
        view->setGeometry(top.rect());
        view->setServices(&services);
        view->setTabFactory(&tabs);
        view->setDisplay(&panel, &panel);
        view->onFirstShown = [this] { ++firstShown; };
    }
    ~MainViewTest() override { top.hide(); }

    void showAndDraw() {
        top.show();
        top.grab();
        loop.runPending();
    }
    void allTabs() {
        for (int s = 0; s < PhoneStartupContainer::SlotCount; ++s)
            tabs.names << PhoneStartupContainer::className(PhoneStartupContainer::Slot(s));
    }
    int keyboardTop() const { return view->keyboardContainer()->geometry().top(); }

    ui::ManualAnimationDriver driver;
    CallLog log;
    FakeSession session{log};
    NamedOpener opener{log};
    FakeAccounts accounts{log};
    FakeServices services;
    FakeTabs tabs;
    QWidget top;
    // Declared after the window it is moved into, so that it leaves it before the window goes.
    FakePanel panel;
    PhoneMainView* view;
    int firstShown = 0;
};

TEST_F(MainViewTest, FirstDrawingPlacesTheDisplayHandsItsStateOverAndRunsTheFirstShownStepOnce) {
    showAndDraw();
    top.grab();
    loop.runPending();
    EXPECT_EQ(firstShown, 1);
    EXPECT_EQ(hub.m_mainView.get(), static_cast<IMainView*>(view));
    EXPECT_EQ(panel.parentWidget(), view->mainPanel());
    EXPECT_EQ(panel.geometry(), QRect(0, 0, 279, 105));
    // The state is restored in the order owner line, account name, API status, line status.
    const QStringList expected{"gdMakeDisplay", "gdSetOwnerLine", "setAccountName", "setQKStatus",
                               "setLineStatus"};
    EXPECT_EQ(panel.calls.mid(0, 5), expected);
    EXPECT_TRUE(services.calls.contains("getMyProfile"));
    // Line row, toolbar and dial pad stack under the display.
    EXPECT_EQ(view->lineView()->geometry().top(), 105);
    EXPECT_EQ(keyboardTop(), 161);
    EXPECT_EQ(view->keyboardContainer()->height(), 620 - 161);
    EXPECT_EQ(view->splitter()->geometry(), QRect(0, 105, 279, 56));
}

TEST_F(MainViewTest, MainPanelKeepsItsWidthLimits) {
    struct Case {
        int viewWidth;
        bool blf;
        int panel;
    } cases[] = {{200, false, 279}, {279, false, 279}, {400, false, 400}, {558, true, 358}, {420, true, 279}};
    showAndDraw();
    for (const Case& c : cases) {
        hub.m_bBLFLayout = c.blf;
        view->blockForBLFResize(0);
        view->resize(c.viewWidth, 620);
        EXPECT_EQ(view->getMainPanelWidth(), c.panel) << c.viewWidth << " blf " << c.blf;
    }
    // While the window animates, the panel keeps the width it had at the start.
    hub.m_bBLFLayout = false;
    view->blockForBLFResize(0);
    view->resize(300, 620);
    view->blockForBLFResize(2);
    view->resize(500, 620);
    EXPECT_EQ(view->getMainPanelWidth(), 300);
    view->blockForBLFResize(0);
    view->resize(501, 620);
    EXPECT_EQ(view->getMainPanelWidth(), 501);
}

TEST_F(MainViewTest, DialPadSlidesAndPostsItsNotices) {
    struct Case {
        const char* name;
        bool startShown;
        bool show;
        bool animated;
        QStringList beforeEnd;
        QStringList afterEnd;
    } cases[] = {
        {"show while shown", true, true, true, {}, {}},
        {"hide while hidden", false, false, true, {}, {}},
        {"hide at once", true, false, false, {"kKeyboardDidHide"}, {"kKeyboardDidHide"}},
        {"show at once", false, true, false, {"kKeyboardWillShow"}, {"kKeyboardWillShow"}},
        {"hide animated", true, false, true, {}, {"kKeyboardDidHide"}},
        {"show animated", false, true, true, {"kKeyboardWillShow"}, {"kKeyboardWillShow"}},
    };
    showAndDraw();
    view->startupShowKeyboard(false, true);
    EXPECT_FALSE(view->keyboardHidden()) << "no tab list to uncover: the dial pad stays";
    allTabs();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        view->startupShowKeyboard(c.startShown, false);
        driver.finishAll();
        PostedNames posted;
        view->startupShowKeyboard(c.show, c.animated);
        EXPECT_EQ(posted.names, c.beforeEnd);
        if (c.animated && c.startShown != c.show) {
            EXPECT_FALSE(hub.m_bMouseChecks);
            EXPECT_EQ(driver.startedDurations().last(), 250);
        }
        driver.finishAll();
        EXPECT_EQ(posted.names, c.afterEnd);
        EXPECT_TRUE(hub.m_bMouseChecks);
        if (c.startShown != c.show) {
            EXPECT_EQ(hub.m_bKeyboardShown, c.show);
        }
        EXPECT_EQ(view->keyboardHidden(), !c.show);
        // Hidden, the container lies just under the bottom edge.
        EXPECT_EQ(keyboardTop(), c.show ? 161 : 620);
    }
}

TEST_F(MainViewTest, ASlideAskedForDuringAnotherFinishesThatOneFirst) {
    allTabs();
    showAndDraw();
    PostedNames posted;
    view->startupShowKeyboard(false, true);
    view->startupShowKeyboard(true, true);
    EXPECT_EQ(posted.names, (QStringList{"kKeyboardDidHide", "kKeyboardWillShow"}));
    driver.finishAll();
    EXPECT_FALSE(view->keyboardHidden());
    EXPECT_EQ(keyboardTop(), 161);
}

TEST_F(MainViewTest, DialPadContainerTakesClicksOnlyWhileTheDisplayShowsACall) {
    showAndDraw();
    PhoneKeyboardContainer* box = view->keyboardContainer();
    for (bool enabled : {false, true, true, false}) {
        box->enableDisplay(enabled);
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), box->mapToGlobal(QPointF(5, 5)),
                          Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        press.setAccepted(false);
        QCoreApplication::sendEvent(box, &press);
        EXPECT_EQ(press.isAccepted(), enabled);
    }
}

TEST_F(MainViewTest, StatusPopupOpensOnceAndClosesLater) {
    showAndDraw();
    PostedNames posted;
    view->showCompactStatus();
    view->showCompactStatus();
    EXPECT_EQ(posted.names, QStringList{"kCompactStatusViewChanged"});
    EXPECT_TRUE(hub.m_bCompactStatusShown);
    EXPECT_EQ(view->compactStatus()->geometry(), QRect(2, 60, 275, 144));

    view->compactStatusWantClose();
    loop.advance(99ms);
    EXPECT_TRUE(view->compactStatus()->isExpanded());
    loop.advance(1ms);
    EXPECT_FALSE(view->compactStatus()->isExpanded());
    EXPECT_FALSE(hub.m_bCompactStatusShown);
    view->delayedStatusClose();
    EXPECT_EQ(posted.names.size(), 2);

    // The window losing or taking the key state closes both pop-ups at once.
    view->showCompactStatus();
    ui::Notifications::center().post("kMainWindowActiveChanged");
    EXPECT_FALSE(view->compactStatus()->isExpanded());
}

TEST_F(MainViewTest, SearchPopupHeightAndPlacement) {
    showAndDraw();
    struct Case {
        int matches;
        int height;
        bool shown;
    } cases[] = {{7, 93, true}, {5, 93, true}, {1, 21, true}, {0, 0, false}};
    for (const Case& c : cases) {
        std::vector<SearchMatch> matches(size_t(c.matches));
        for (int i = 0; i < c.matches; ++i)
            matches[size_t(i)].m_displayName = QString("Ann %1").arg(200 + i);
        panel.calls.clear();
        view->showCompactSearch("20", matches);
        EXPECT_TRUE(matches.empty());
        EXPECT_EQ(view->compactSearch()->isVisible(), c.shown) << c.matches;
        if (c.shown) {
            EXPECT_EQ(view->compactSearch()->geometry(), QRect(1, 104, 200, c.height));
        } else {
            EXPECT_TRUE(panel.calls.contains("gdMakeFirstResponder"));
        }
    }
    std::vector<SearchMatch> one(1);
    view->showCompactSearch("2", one);
    view->compactSearchWantClose();
    EXPECT_FALSE(view->compactSearch()->isVisible());
    EXPECT_TRUE(view->compactSearch()->matches().empty());
}

TEST_F(MainViewTest, TabsNeedAFactoryAndStartupMode) {
    showAndDraw();
    view->startupCreateContactsView();
    EXPECT_EQ(view->startupContainer()->shownList(), nullptr);
    EXPECT_FALSE(view->keyboardHidden()) << "nothing to show: the dial pad stays";

    allTabs();
    hub.m_bStartupLayout = false;
    view->startupCreateContactsView();
    EXPECT_EQ(tabs.created, 0);

    hub.m_bStartupLayout = true;
    view->startupCreateContactsView();
    driver.finishAll();
    StartupView* contacts = view->startupContainer()->shownList();
    ASSERT_NE(contacts, nullptr);
    EXPECT_TRUE(view->keyboardHidden());
    EXPECT_EQ(contacts->geometry(), QRect(1, 0, 277, 620 - 161));

    // Asking again only focuses it; another tab replaces it.
    view->startupCreateContactsView();
    EXPECT_EQ(tabs.created, 1);
    view->startupCreateRecentsView(3);
    view->startupCreateRecentsView(4);
    EXPECT_EQ(tabs.created, 2);
    EXPECT_EQ(view->startupContainer()->list(PhoneStartupContainer::Contacts), nullptr);
    EXPECT_EQ(tabs.log,
              (QStringList{"StartupRecentsView.setMissedEvent 3", "StartupRecentsView.setMissedEvent 4"}));
    view->startupOpenSearchBar("ann");
    EXPECT_EQ(tabs.log.last(), "StartupRecentsView.openSearchBar ann");
}

TEST_F(MainViewTest, ATabsCompactModeSurvivesTheContainerAndHearsItsRelay) {
    allTabs();
    tabs.compact << "StartupContactsView";
    hub.m_bStartupLayout = true;
    showAndDraw();
    view->startupCreateContactsView();
    driver.finishAll();
    auto* contacts = dynamic_cast<FakeTab*>(view->startupContainer()->shownList());
    ASSERT_NE(contacts, nullptr);
    EXPECT_EQ(contacts->m_list, contacts->m_compactList);
    EXPECT_TRUE(contacts->largeRows());
    const int before = contacts->modeChanges;
    view->onCompactModeChanged();
    EXPECT_EQ(contacts->modeChanges, before + 1);
    EXPECT_EQ(contacts->m_list, contacts->m_compactList);

    view->startupCreateRecentsView(0);
    StartupView* recents = view->startupContainer()->shownList();
    ASSERT_NE(recents, nullptr);
    EXPECT_EQ(recents->m_list, recents->m_normalList) << "other tabs keep the normal table";
}

TEST_F(MainViewTest, ScheduledConferencesHideTheDialPadOnlyWithoutPartners) {
    allTabs();
    showAndDraw();
    view->startupCreateScheduledConferencesView(true);
    EXPECT_EQ(driver.runningCount(), 1) << "a new list hides the dial pad";
    driver.finishAll();
    view->startupShowKeyboard(true, false);
    view->startupCreateScheduledConferencesView(true);
    EXPECT_EQ(driver.runningCount(), 0) << "shown already: the dial pad stays";
    view->startupCreateScheduledConferencesView(false);
    EXPECT_EQ(driver.runningCount(), 1) << "no partners";
    EXPECT_EQ(tabs.log.count("StartupScheduledConferencesView.setShowAddParticipants"), 3);
}

// ---------------------------------------------------------------- main menu

class MainMenuTest : public MainViewTest {
protected:
    MainMenuTest() {
        view->setProfiles(&profiles);
        view->buildMainMenu(&bar);
    }
    QAction* item(int tag) {
        for (QMenu* menu : bar.findChildren<QMenu*>()) {
            if (QAction* found = ui::itemWithTag(menu, tag)) {
                view->validateMenuItem(found, tag);
                return found;
            }
        }
        return nullptr;
    }
    void addProfile(const char* key, const char* name) {
        auto p = std::make_shared<FwProfile>();
        p->m_strKey2 = key;
        p->m_strName = name;
        p->m_strAltName = name;
        profiles.m_profiles.push_back(p);
    }

    QMenuBar bar;
    FwProfileManager profiles;
};

TEST_F(MainMenuTest, ValidationByTag) {
    addProfile("Available", "In");
    addProfile("Away", "Out");
    profiles.m_currentProfile = profiles.m_profiles[1];
    hub.m_bQueueMember = true;
    struct Case {
        int tag;
        bool logged;
        bool enabled;
        const char* title;
        int checked;  // -1: not checked here
    } cases[] = {
        {4, true, true, ".queuestatus", -1},
        {4, false, true, ".queuestatus", -1},
        {17, false, false, ".queuein", 0},
        {18, false, false, ".queueout", 0},
        {19, true, true, ".profilestatus", -1},
        {19, false, false, ".profilestatus", -1},
        {20, true, true, "In", 0},
        {21, true, true, "Out", 1},
        {22, true, false, nullptr, -1},
        {20, false, false, nullptr, -1},
        {42, false, true, ".reregister", -1},
        {43, false, false, ".reqwelcomemail", -1},
        {43, true, true, ".reqwelcomemail", -1},
        {7, false, true, ".phone...", -1},
        {6, false, true, ".quit", -1},
        {47, false, true, "Installing & Configuring Qor", -1},
    };
    for (const Case& c : cases) {
        session.logged = c.logged;
        QAction* a = item(c.tag);
        ASSERT_NE(a, nullptr) << c.tag;
        EXPECT_EQ(a->isEnabled(), c.enabled) << c.tag << " logged " << c.logged;
        if (c.title) {
            EXPECT_EQ(ui::shownTitle(a->text()), c.title) << c.tag;
        }
        if (c.checked >= 0) {
            EXPECT_EQ(a->isChecked(), bool(c.checked)) << c.tag;
        }
    }
    session.logged = true;
    EXPECT_NE(item(19)->menu(), nullptr);
    session.logged = false;
    EXPECT_EQ(item(19)->menu(), nullptr);
    accounts.activeFile = false;
    EXPECT_FALSE(item(42)->isEnabled());
}

// No item reads as stuck: the Status item opens its submenu and has no check box beside the arrow, and there
// is no "Show tabs" that is always checked and disabled (the tab layout is the only one).
TEST_F(MainMenuTest, NoItemReadsAsStuck) {
    session.logged = true;
    EXPECT_FALSE(item(19)->isCheckable());
    EXPECT_NE(item(19)->menu(), nullptr);
    for (int tag : {17, 18, 20, 21, 22, 23, 24})
        EXPECT_TRUE(item(tag)->isCheckable()) << tag;
    for (QMenu* menu : bar.findChildren<QMenu*>())
        for (QAction* a : menu->actions()) {
            view->validateMenuItem(a, ui::tagOf(a));
            EXPECT_FALSE(a->isChecked() && !a->isEnabled()) << a->text().toStdString();
        }
    EXPECT_EQ(item(45), nullptr);
}

// Titles with an "&" (the Help menu's, a forwarding profile's name) show it: a single "&" would be taken as
// the mark of the item's key and vanish ("Installing _Configuring Qor").
TEST_F(MainMenuTest, EveryTitleShowsItsAmpersands) {
    addProfile("Available", "Home & away");
    session.logged = true;
    hub.m_bQueueMember = true;
    QStringList lost;
    QList<QAction*> items = bar.actions();
    for (QAction* top : bar.actions()) {
        ui::validateMenu(top->menu(), [this](QAction* a, int tag) { view->validateMenuItem(a, tag); });
        QList<QMenu*> menus = top->menu()->findChildren<QMenu*>();
        menus << top->menu();
        for (QMenu* menu : menus)
            items << menu->actions();
    }
    for (QAction* a : items)
        if (QString(a->text()).remove(QStringLiteral("&&")).contains(u'&'))
            lost << a->text();
    EXPECT_TRUE(lost.isEmpty()) << lost.join(u'\n').toStdString();
    EXPECT_EQ(ui::shownTitle(item(47)->text()), u"Installing & Configuring Qor");
    EXPECT_EQ(ui::shownTitle(item(20)->text()), u"Home & away");
}

TEST_F(MainMenuTest, TabsAndWindowsOfLaterPartsStayDisabledUntilTheyAreThere) {
    for (int tag : {8, 9, 10, 11, 12, 13, 2, 29, 31, 34, 41, 28})
        EXPECT_FALSE(item(tag)->isEnabled()) << tag;
    allTabs();
    opener.names = {"SettingsWindowVCE", "AboutWindowVCE"};
    for (int tag : {8, 9, 10, 11, 12, 13, 2, 31})
        EXPECT_TRUE(item(tag)->isEnabled()) << tag;
    // A window that is open already can always be brought forward.
    FakeViewT<IHubView> rules(log, "rules");
    hub.m_forwardingRulesView.set(&rules);
    EXPECT_TRUE(item(29)->isEnabled());
    EXPECT_FALSE(item(41)->isEnabled());

    // The program's opener knows a window once a factory is registered under its name.
    HubWindows windows(hub);
    hub.m_windowOpener = &windows;
    EXPECT_FALSE(item(41)->isEnabled());
    ModalWindowController::registerWindow("GreetingsWindow", [] { return nullptr; });
    EXPECT_TRUE(item(41)->isEnabled());
    ModalWindowController::unregisterWindow("GreetingsWindow");
    EXPECT_FALSE(item(41)->isEnabled());
}

namespace {

// The session and forwarding profiles of the menu table: what they were asked, with the argument.
class QueueSession : public FakeSession {
public:
    using FakeSession::FakeSession;
    void cmdSetQueueLoggedIn(bool in) override {
        m_log.add(QString("session.cmdSetQueueLoggedIn %1").arg(in));
    }
};
class ProfileLog : public FakeFw {
public:
    using FakeFw::FakeFw;
    void selectFwProfile(int type) override { m_log.add(QString("fw.selectFwProfile %1").arg(type)); }
};

}  // namespace

// Every item the main menu enables, triggered, and all that it reaches. A handler wired to another item's
// target (the voicemails tab for the recordings item, say) fails its row.
TEST_F(MainMenuTest, EachEnabledItemReachesItsOwnTarget) {
    allTabs();
    opener.names = {"SettingsWindowVCE", "AccountsWindow", "ForwardingRulesWindow",
                    "AboutWindowVCE",    "UpdatesWindow",  "GreetingsWindow"};
    services.chat = true;
    hub.m_bQueueMember = true;
    for (int type = 1; type <= 5; ++type)
        addProfile(qPrintable(FwProfileManager::getProfileKey(type)), qPrintable(QString("P%1").arg(type)));
    QueueSession queue{log};
    hub.m_session.set(static_cast<IApiSession*>(&queue), &queue);
    ProfileLog fw{log};
    hub.m_fwProfileManager = &fw;
    int closes = 0;
    hub.closeMainWindow = [&closes] { ++closes; };
    hub.qkAllowReconnect = [this] { log.add("reconnect allowed"); };
    showAndDraw();

    const QString manual = "open https://docs.qorphone.invalid/user-manual/";
    struct Case {
        int tag;
        QStringList reached;
    } const cases[] = {
        {31, {"open.AboutWindowVCE"}},
        {34, {"open.UpdatesWindow"}},
        {2, {"open.SettingsWindowVCE"}},
        {25, {"open.AccountsWindow"}},
        {6, {"closeMainWindow"}},
        {7, {"display.gdMakeFirstResponder"}},
        {8, {"tab StartupPresenceView"}},
        {9, {"tab StartupContactsView"}},
        {10, {"tab StartupRecentsView", "StartupRecentsView.setMissedEvent 0"}},
        {11, {"tab StartupVoicemailsView"}},
        {12, {"tab StartupRecordingsView"}},
        {13,
         {"tab StartupScheduledConferencesView", "StartupScheduledConferencesView.setShowAddParticipants"}},
        {28, {"tab StartupChatsView"}},
        {41, {"open.GreetingsWindow"}},
        {29, {"open.ForwardingRulesWindow"}},
        {19, {"status shown"}},
        {4, {}},  // opens its submenu only
        {17, {"session.cmdSetQueueLoggedIn 1"}},
        {18, {"session.cmdSetQueueLoggedIn 0"}},
        {20, {"fw.selectFwProfile 1"}},
        {21, {"fw.selectFwProfile 2"}},
        {22, {"fw.selectFwProfile 3"}},
        {23, {"fw.selectFwProfile 4"}},
        {24, {"fw.selectFwProfile 5"}},
        {42, {"reconnect allowed", "engine restart"}},
        {43, {"requestWelcomeEmail"}},
        {47, {manual + "#installing"}},
        {48, {manual + "#make-receive-transfer"}},
        {49, {manual + "#organizing-conferences"}},
        {50, {manual + "#phonebook"}},
        {51, {manual + "#presence-switchboard"}},
    };

    // The table holds every enabled item but Hide, which acts on the main window (MainWindowTest).
    QSet<int> enabled, listed;
    for (QMenu* menu : bar.findChildren<QMenu*>()) {
        for (QAction* a : menu->actions()) {
            const int tag = ui::tagOf(a);
            if (tag <= 0)
                continue;
            view->validateMenuItem(a, tag);
            if (a->isEnabled() && tag != 5)
                enabled << tag;
        }
    }
    for (const Case& c : cases)
        listed << c.tag;
    EXPECT_EQ(enabled, listed);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        view->delayedStatusClose();
        loop.advance(1s);
        log.clear();
        services.calls.clear();
        panel.calls.clear();
        tabs.log.clear();
        closes = 0;
        hub.m_listener->m_tmrRestartEngine->stop();
        auto* before = dynamic_cast<FakeTab*>(view->startupContainer()->shownList());
        QAction* a = item(c.tag);
        ASSERT_NE(a, nullptr);
        ASSERT_TRUE(a->isEnabled());
        a->trigger();
        QCoreApplication::processEvents();

        QStringList reached = log.calls;
        reached << services.calls;
        if (panel.calls.contains("gdMakeFirstResponder"))
            reached << "display.gdMakeFirstResponder";
        if (auto* tab = dynamic_cast<FakeTab*>(view->startupContainer()->shownList()); tab && tab != before)
            reached << "tab " + tab->name;
        reached << tabs.log;
        if (view->compactStatus()->isExpanded())
            reached << "status shown";
        if (hub.m_listener->m_tmrRestartEngine->isTriggered())
            reached << "engine restart";
        for (int i = 0; i < closes; ++i)
            reached << "closeMainWindow";
        reached.removeAll("session.setMenuQueueState");  // the validation's, not the handler's
        EXPECT_EQ(reached, c.reached);
    }
}

// What the user chose shows: Phone… slides the dial pad in over the tab list (the phone of the tab layout),
// and Register again says in the display that registration starts.
TEST_F(MainMenuTest, PhoneAndRegisterAgainShowWhatTheyDo) {
    allTabs();
    showAndDraw();
    view->startupShowKeyboard(false, false);
    ASSERT_TRUE(view->keyboardHidden());
    item(7)->trigger();
    driver.finishAll();
    EXPECT_FALSE(view->keyboardHidden());

    panel.calls.clear();
    item(42)->trigger();
    EXPECT_TRUE(panel.calls.contains("gdShowNotice .msg.reregistering"))
        << panel.calls.join(", ").toStdString();
    EXPECT_TRUE(hub.m_listener->m_tmrRestartEngine->isTriggered());
    hub.m_listener->m_tmrRestartEngine->stop();
}

// A Help item whose link no browser opens says so, with the address; one that opens shows no alert.
TEST_F(MainMenuTest, AHelpLinkThatCannotBeOpenedSaysSo) {
    showAndDraw();
    item(47)->trigger();
    EXPECT_EQ(top.findChild<QMessageBox*>(), nullptr);
    services.browser = false;
    item(48)->trigger();
    auto* box = top.findChild<QMessageBox*>();
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->text().startsWith(".help.notopened")) << box->text().toStdString();
    delete box;
}

// ---------------------------------------------------------------- alerts and updates

TEST_F(MainViewTest, WelcomeMailAlertsSayWhatHappened) {
    showAndDraw();
    // A failure warns; a success and the welcome inform. Each is titled with the window that asks.
    struct Case {
        std::function<void()> show;
        const char* text;
        QMessageBox::Icon icon;
    } cases[] = {
        {[this] { view->onRequestWelcomeMailFailed("mailbox full"); }, ".reqwelmail.failed\r\nmailbox full",
         QMessageBox::Warning},
        {[this] { view->onRequestWelcomeMailFailed(QString()); }, ".reqwelmail.failed", QMessageBox::Warning},
        {[this] { view->onRequestWelcomeMailOK(); }, ".reqwelmail.sent", QMessageBox::Information},
        {[this] { view->promptNewAccount(); }, ".emptyaccountswelcome", QMessageBox::Information},
        {[this] { view->onUpdateDownloaded("/tmp/qor.deb"); }, nullptr, QMessageBox::Information},
    };
    top.setWindowTitle("Qor client");
    for (const Case& c : cases) {
        c.show();
        auto* box = top.findChild<QMessageBox*>();
        ASSERT_NE(box, nullptr);
        if (c.text) {
            EXPECT_EQ(box->text(), c.text);
        }
        EXPECT_EQ(box->icon(), c.icon) << box->text().toStdString();
        EXPECT_EQ(box->windowTitle(), "Qor client");
        delete box;
    }
}

TEST_F(MainViewTest, UpdateAnnouncementOnlyForTheCurrentSession) {
    const QVariantMap other{{"sessionId", 8}, {"updateFileName", "qor-2.pkg"}};
    const QVariantMap mine{{"sessionId", 7}, {"updateFileName", "qor-2.pkg"}};
    FakeOpenedWindows opened(log);
    hub.m_openedWindows = &opened;
    view->onUpdateAvailable(other);
    loop.advance(300ms);
    EXPECT_TRUE(services.calls.filter("badge").isEmpty());
    EXPECT_FALSE(log.calls.contains("windows.onRequireUserAttention"));

    view->onUpdateAvailable(mine);
    loop.advance(199ms);
    EXPECT_TRUE(services.calls.filter("badge").isEmpty()) << "waits 0.2 s while the updates window is closed";
    loop.advance(1ms);
    EXPECT_TRUE(services.calls.contains("setHasUpdates 1 qor-2.pkg"));
    EXPECT_TRUE(services.calls.contains("badge .update.badge"));
    ASSERT_NE(view->updateBadge(), nullptr);
    EXPECT_EQ(view->updateBadge()->text(), ".update.badge");
    // The windows' attention rule, without a call.
    EXPECT_EQ(log.calls.filter("windows.").size(), 1);
    EXPECT_TRUE(log.calls.contains("windows.onRequireUserAttention"));
    hub.m_openedWindows = nullptr;

    services.calls.clear();
    session.logged = false;
    view->announceUpdate(mine);
    EXPECT_TRUE(services.calls.isEmpty());
}

// The badge opens the updates window; a kept download is shown with its path, a failed one takes the badge
// away.
TEST_F(MainViewTest, UpdateBadgeAndTheDownloadsOutcome) {
    opener.names = {"UpdatesWindow"};
    showAndDraw();
    view->setUpdateBadge("1");
    ASSERT_NE(view->updateBadge(), nullptr);
    EXPECT_TRUE(view->updateBadge()->isVisible());
    EXPECT_EQ(view->updateBadge()->geometry().right(), view->width() - 3);
    view->updateBadge()->click();
    EXPECT_TRUE(log.calls.contains("open.UpdatesWindow"));

    view->onUpdateDownloaded("/data/Updates/qor-2.tar.gz");
    auto* box = top.findChild<QMessageBox*>();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), ".msg.update.saved");  // the key: texts are checked untranslated here
    delete box;
    EXPECT_NE(view->updateBadge(), nullptr) << "a kept download leaves the badge";

    view->onUpdateFailed();
    EXPECT_EQ(view->updateBadge(), nullptr);
    EXPECT_TRUE(services.calls.contains("badge "));
}

TEST_F(MainViewTest, RelaysReachTheDisplayAndTheDialPad) {
    showAndDraw();
    panel.calls.clear();
    view->onAccountRegStateChanged();
    view->onAudioDeviceChanged();
    view->onQKAccountNameChanged();
    EXPECT_EQ(panel.calls,
              (QStringList{"gdRenderLineStatus", "gdOnAudioDeviceChanged", "gdOnQKAccountNameChanged"}));
    EXPECT_EQ(top.windowTitle(), "Qor client");
}
