// The whole assembly as main() builds it, around a real hub on a temporary data folder: every hub slot and
// hook filled, each opener's window, scheme changes reaching every window, the layout kept over a restart,
// and after the first show every slot a view fills tied to what the user sees.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include "app/core/HubWindows.h"
#include "app/core/ModalWindow.h"
#include "app/core/ModalWindowController.h"
#include "app/core/PersistLayout.h"
#include "app/core/PhoneEngine.h"
#include "app/lines/PhoneLine.h"
#include "app/lines/PhoneLineManager.h"
#include "app/lines/VCECall.h"
#include "app/main/AppViews.h"
#include "app/main/MainWindowServices.h"
#include "app/main/UiLines.h"
#include "app/main/tests/AppHubFixture.h"
#include "app/mainwindow/CompactDisplayView.h"
#include "app/mainwindow/PhoneLineView.h"
#include "app/mainwindow/PhoneMainView.h"
#include "app/mainwindow/PhoneMainWindow.h"
#include "app/model/ModelServices.h"
#include "app/model/V15Conference.h"
#include "app/tabs/StartupPresenceView.h"

#include <QApplication>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QRegularExpression>

namespace {

using AppWiring = AppHubFixture;

// The whole assembly as main() builds it: services, views and the window framework around the hub.
struct AppAssembly : AppWiring {
    AppAssembly() : layout(dir.path()), windows(hub), opened(windows, layout) {
        views = std::make_unique<AppViews>(*app);
        hub.m_windowOpener = &windows;
        hub.m_openedWindows = &opened;
        hub.m_layout = &layout;
        ModalWindow::setOpenedWindowsManager(&opened);
    }
    ~AppAssembly() override {
        closeAll();
        ModalWindow::setOpenedWindowsManager(nullptr);
        hub.m_openedWindows = nullptr;
        hub.m_windowOpener = nullptr;
        hub.m_layout = nullptr;
        views.reset();
    }
    void settle() {
        for (int i = 0; i < 20; ++i) {
            QApplication::processEvents();
            loop.advance(std::chrono::milliseconds(250));
        }
    }
    void closeAll() {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* m = qobject_cast<ModalWindow*>(w))
                m->closeImmediately();
        }
        settle();
    }

    PersistLayout layout;
    HubWindows windows;
    OpenedWindowsManager opened;
    std::unique_ptr<AppViews> views;
};

// Every neighbour and hook of the hub that the running program must fill: an empty one means a menu item,
// a button or a notice that does nothing.
TEST_F(AppAssembly, LeavesNoHubSlotEmpty) {
    const ModelServices defaultModel;
    const std::pair<const char*, bool> filled[] = {
        {"accounts manager", hub.m_accountsManager != nullptr},
        {"sound manager", hub.m_soundManager != nullptr},
        {"forwarding profiles", hub.m_fwProfileManager != nullptr},
        {"chat windows", hub.m_chatWindows != nullptr},
        {"window opener", hub.m_windowOpener != nullptr},
        {"opened windows", hub.m_openedWindows != nullptr},
        {"layout store", hub.m_layout != nullptr},
        {"engine bridge factory", bool(hub.makeEngineBridge)},
        {"line manager factory", bool(hub.makeLineManager)},
        {"new contact editor", bool(hub.editNewContact)},
        {"private conference", bool(hub.makePrivateConference)},
        {"API chat slot", QKViewSlots::instance().chat != nullptr},
        {"API line manager slot", QKViewSlots::instance().lineManager != nullptr},
        {"API voicemail slot", QKViewSlots::instance().voicemails != nullptr},
        {"API welcome mail (main view)", QKViewSlots::instance().mainView != nullptr},
        {"API welcome mail (accounts)", QKViewSlots::instance().accountEditor != nullptr},
        {"API conference engine", QKViewSlots::instance().conferenceEngine != nullptr},
        {"model services", &ModelServices::instance() != &defaultModel},
    };
    for (const auto& [name, set] : filled)
        EXPECT_TRUE(set) << name << " is empty";
    // Every window a menu item, a toolbar button or the opened-windows manager asks for has a maker.
    for (const char* nib : {"AccountsWindow", "SettingsWindowVCE", "ForwardingRulesWindow", "GreetingsWindow",
                            "AboutWindowVCE", "UpdatesWindow", "Update14Window", "DRSetWindow", "NewContact",
                            "V15NewConferenceWindow", "ChatWindow", "ChatComposerWindow",
                            "ChatSettingsWindow", "SwitchboardWindow", "SwitchboardSettingsWindow"})
        EXPECT_TRUE(ModalWindowController::isRegistered(QLatin1String(nib))) << nib << " cannot be opened";
}

// The hub's window slots, each with an opener that brings up its window: the hub's own, or the window
// framework's by name where the hub opens it only with a session.
using WindowSlot = HubSlot<IHubView> PhoneEngine::*;
struct WindowOpener {
    const char* slot;
    std::function<void(PhoneEngine&)> open;
    WindowSlot member;
};
std::vector<WindowOpener> windowOpeners() {
    return {
        {"m_settingsWindow", [](PhoneEngine& h) { h.switchToSettingsWindow(-1); },
         &PhoneEngine::m_settingsWindow},
        {"m_accountsWindow", [](PhoneEngine& h) { h.switchToAccountsWindow(); },
         &PhoneEngine::m_accountsWindow},
        {"m_forwardingRulesView", [](PhoneEngine& h) { h.switchToForwardingRulesView(); },
         &PhoneEngine::m_forwardingRulesView},
        {"m_greetingsWindow", [](PhoneEngine& h) { h.switchToGreetingsWindow(); },
         &PhoneEngine::m_greetingsWindow},
        {"m_aboutWindow", [](PhoneEngine& h) { h.switchToAboutWindow(); }, &PhoneEngine::m_aboutWindow},
        {"m_updatesWindow", [](PhoneEngine& h) { h.switchToUpdatesWindow(); }, &PhoneEngine::m_updatesWindow},
        {"m_update14Window", [](PhoneEngine& h) { h.switchToUpdate14Window(); },
         &PhoneEngine::m_update14Window},
        {"m_drSetWindow", [](PhoneEngine& h) { h.switchToDRSetWindow(false); }, &PhoneEngine::m_drSetWindow},
        {"m_chatSettingsWindow", [](PhoneEngine& h) { h.switchToChatSettingsWindow(); },
         &PhoneEngine::m_chatSettingsWindow},
        {"m_chatComposerWindow",
         [](PhoneEngine& h) {
             h.m_windowOpener->doModeless(QStringLiteral("ChatComposerWindow"), QVariant());
         },
         &PhoneEngine::m_chatComposerWindow},
        {"m_switchboardWindow", [](PhoneEngine& h) { h.switchToSwitchboardWindow(-1); },
         &PhoneEngine::m_switchboardWindow},
        {"m_switchboardSettingsWindow", [](PhoneEngine& h) { h.switchToSwitchboardSettingsWindow(); },
         &PhoneEngine::m_switchboardSettingsWindow},
        {"m_conferenceWindow", [](PhoneEngine& h) { h.switchToV15NewConferenceWindow(QVariant()); },
         &PhoneEngine::m_conferenceWindow},
        {"m_newContactWindow", [](PhoneEngine& h) { h.showNewContact(QStringLiteral("+4930555")); },
         &PhoneEngine::m_newContactWindow},
        {"m_conferenceWindow (from the API session)",
         [](PhoneEngine&) {
             QKViewSlots::instance().conferenceEngine->switchToV15NewConferenceWindow(
                 V15Conference::initForAudio());
         },
         &PhoneEngine::m_conferenceWindow},
    };
}

QStringList windowSlotNames() {
    QStringList names;
    for (const WindowOpener& w : windowOpeners())
        names << QString::fromLatin1(w.slot).section(u' ', 0, 0);
    return names;
}

// Each of the hub's openers brings up a real window that takes its slot.
TEST_F(AppAssembly, EachOpenerFillsItsWindowSlot) {
    for (const auto& [name, open, slot] : windowOpeners()) {
        open(hub);
        settle();
        ASSERT_TRUE((hub.*slot).get()) << name << " did not open";
        EXPECT_NE((hub.*slot)->hubWindow(), nullptr) << name;
        closeAll();
        EXPECT_FALSE((hub.*slot).get()) << name << " kept its slot after closing";
    }
}

// A scheme change reaches every open window at once, not only those the hub restyles itself: each window's
// commonest colour (its background) turns light with the light scheme and dark again with the dark one.
TEST_F(AppAssembly, EveryOpenWindowTakesASchemeChangeAtOnce) {
    hub.setScheme(0, true);
    auto* display = new CompactDisplayView;
    app->wireDisplay(*display);
    std::unique_ptr<PhoneMainWindow> main(app->makeMainWindow(*display));
    main->show();
    hub.switchToAccountsWindow();
    hub.switchToForwardingRulesView();
    hub.switchToGreetingsWindow();
    hub.switchToAboutWindow();
    hub.switchToUpdatesWindow();
    hub.switchToV15NewConferenceWindow(QVariant());
    hub.showNewContact(QStringLiteral("+4930555"));
    hub.switchToSwitchboardWindow(-1);
    hub.switchToSwitchboardSettingsWindow();
    hub.switchToChatSettingsWindow();
    hub.switchToSettingsWindow(-1);
    settle();
    const auto background = [](QWidget* w) {
        const QImage image = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
        QHash<QRgb, int> counts;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                ++counts[image.pixel(x, y)];
        QRgb commonest = 0;
        int most = 0;
        for (auto it = counts.cbegin(); it != counts.cend(); ++it)
            if (it.value() > most)
                most = it.value(), commonest = it.key();
        return QColor(commonest);
    };
    QList<QWidget*> open;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowType() != Qt::Popup)
            open << w;
    ASSERT_GE(open.size(), 12);
    for (int scheme : {1, 0}) {
        hub.setScheme(scheme, true);
        settle();
        for (QWidget* w : open) {
            const QColor c = background(w);
            const std::string name = w->metaObject()->className();
            if (scheme == 1)
                EXPECT_GT(c.lightness(), 160) << name << " stays " << c.name().toStdString();
            else
                EXPECT_LT(c.lightness(), 100) << name << " stays " << c.name().toStdString();
        }
    }
    closeAll();
}

// The display's "new contact" opens the editor with the typed number as the mobile number.
TEST_F(AppAssembly, NewContactStartsWithTheNumber) {
    hub.showNewContact(QStringLiteral("+4930555"));
    settle();
    ASSERT_TRUE(hub.m_newContactWindow);
    QStringList texts;
    for (QLineEdit* e : hub.m_newContactWindow->hubWindow()->findChildren<QLineEdit*>())
        texts << e->text();
    EXPECT_TRUE(texts.contains(QStringLiteral("+4930555"))) << texts.join(u',').toStdString();
}

// Windows open at quit are listed in the layout file and open again at the next start.
TEST_F(AppAssembly, WindowsOpenAtQuitOpenAgain) {
    hub.switchToGreetingsWindow();
    hub.switchToSwitchboardWindow(-1);
    settle();
    ASSERT_TRUE(hub.m_greetingsWindow && hub.m_switchboardWindow);
    // What the hub does at termination.
    opened.updateAll();
    opened.onAppWillTerminate();
    layout.save();
    settle();
    EXPECT_FALSE(hub.m_greetingsWindow);
    EXPECT_FALSE(hub.m_switchboardWindow);

    // The next start: a new store and manager read the file.
    PersistLayout next(dir.path());
    OpenedWindowsManager nextOpened(windows, next);
    hub.m_openedWindows = &nextOpened;
    ModalWindow::setOpenedWindowsManager(&nextOpened);
    nextOpened.restoreWindows();
    settle();
    EXPECT_TRUE(hub.m_greetingsWindow);
    EXPECT_TRUE(hub.m_switchboardWindow);
    closeAll();
    hub.m_openedWindows = &opened;
    ModalWindow::setOpenedWindowsManager(&opened);
}

// The presence tab takes a call ringing on one of our own lines here; only other calls are the PBX's to pick
// up.
TEST_F(AppAssembly, PresencePickupTakesACallRingingOnOurLine) {
    ASSERT_TRUE(importAccount(QStringLiteral(QP_SOURCE_DIR "/app/accounts/tests/fixtures/alice.qorconfig")));
    makeLines();
    PhoneLineManager& lines = *app->lineManager();
    PhoneLine& ringing = *lines.line(2);
    ringing.m_nVCECallStatus = 4;
    ringing.m_callRemoteExt = QStringLiteral("300");
    std::unique_ptr<StartupView> tab(views->createTab(QStringLiteral("StartupPresenceView")));
    auto* presence = dynamic_cast<StartupPresenceView*>(tab.get());
    ASSERT_NE(presence, nullptr);

    PickupLeg elsewhere;
    elsewhere.bIncoming = true;
    elsewhere.othernumber = QStringLiteral("301");
    presence->pickup(elsewhere);
    loop.advance(std::chrono::milliseconds(500));
    EXPECT_EQ(lines.currentIndex(), 0);

    PickupLeg ours = elsewhere;
    ours.othernumber = QStringLiteral("300");
    presence->pickup(ours);
    loop.advance(std::chrono::milliseconds(500));
    EXPECT_EQ(lines.currentIndex(), 2) << "the call ringing on line 3 was not taken";
}

// The main menu's chat item is always enabled; its submenu lists open chat windows and is absent without one.
TEST_F(AppAssembly, ChatWindowsMenuItemIsEnabled) {
    AppMainViewServices menus(app->accounts(), app->connector());
    EXPECT_TRUE(menus.chatMenuEnabled());
    QMenu menu;
    QAction* item = menu.addAction(QStringLiteral("Chat..."));
    menus.patchChatMenu(item);
    EXPECT_EQ(item->menu(), nullptr);
}

// The model reaches the program through its services: translations, and a profile chosen by the model
// goes to the hub (no session here: nothing is sent, nothing breaks).
TEST_F(AppAssembly, TheModelSpeaksThroughTheProgram) {
    ModelServices& model = ModelServices::instance();
    EXPECT_EQ(model.translate(QStringLiteral(".pfws.available")), QStringLiteral("Available"));
    EXPECT_FALSE(model.hasSession());
    EXPECT_TRUE(model.isClosing());
    EXPECT_EQ(model.lookupNumber(QStringLiteral("102"), false), nullptr);
    model.selectFwProfile(1);
    model.cmdSetFwProfile(nullptr, QString(), false, false);
}

}  // namespace

namespace {

// The names a header declares with `pattern` (one capture: the name), inside `block` ("struct X {" up to its
// closing "};") when one is given.
QStringList declared(const char* header, const QString& block, const QString& pattern) {
    QFile file(QStringLiteral(QP_SOURCE_DIR "/") + QLatin1String(header));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QString text = QString::fromUtf8(file.readAll());
    if (!block.isEmpty()) {
        const qsizetype from = text.indexOf(block);
        text = from < 0 ? QString() : text.mid(from, text.indexOf(QStringLiteral("\n};"), from) - from);
    }
    QStringList names;
    const QRegularExpression member(pattern, QRegularExpression::MultilineOption);
    for (auto it = member.globalMatch(text); it.hasNext();)
        names << it.next().captured(1);
    return names;
}

// The places in the program's own sources (not its tests or galleries) that read the hub slot `name`:
// anything but filling it, clearing it or declaring it.
QStringList readersOf(const QString& name) {
    QStringList places;
    const QRegularExpression use(QStringLiteral("\\b%1\\b(?!\\.(set|clear)\\()").arg(name));
    QDirIterator it(QStringLiteral(QP_SOURCE_DIR "/app"), {QStringLiteral("*.cpp"), QStringLiteral("*.h")},
                    QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (path.contains(QLatin1String("/tests/")) || path.contains(QLatin1String("/gallery/")))
            continue;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        int number = 0;
        for (const QString& line : QString::fromUtf8(file.readAll()).split(u'\n')) {
            ++number;
            if (!line.contains(QLatin1String("HubSlot<")) && use.match(line).hasMatch())
                places << QStringLiteral("%1:%2").arg(QFileInfo(path).fileName()).arg(number);
        }
    }
    return places;
}

}  // namespace

// The running program after its start (the main window shown the first time, the lines made): every hub slot
// a view fills, one row each: filled by the view the user sees, tied to what it shows, and read by the
// program; or never filled, for a stated reason. Every slot the hub declares has its row, so a new one cannot
// go unchecked. (The hooks have theirs in AppHooksTest.)
struct AppStarted : AppAssembly {
    AppStarted() {
        display = new CompactDisplayView;
        app->wireDisplay(*display);
        main.reset(app->makeMainWindow(*display));
        main->show();
        settle();
    }
    ~AppStarted() override { main.reset(); }
    bool inMain(QObject* o) const {
        auto* w = qobject_cast<QWidget*>(o);
        return w && main->isAncestorOf(w);
    }

    CompactDisplayView* display = nullptr;
    std::unique_ptr<PhoneMainWindow> main;
};

TEST_F(AppStarted, EverySlotAViewFillsIsFilledBoundAndRead) {
    ASSERT_NE(app->lineManager(), nullptr) << "the first show did not make the lines";
    PhoneLineManager& lines = *app->lineManager();
    PhoneMainView* view = main->phoneView();
    enum When { AtStart, WhenOpened, Never };
    struct Slot {
        const char* name;
        std::function<QObject*()> object;
        When when;
        std::function<void()> open;   // WhenOpened: what fills it
        std::function<bool()> bound;  // the slot holds the view the user sees, tied to what it shows
        const char* why = nullptr;    // Never: why the program leaves it empty
    };
    const auto slot = [this](auto member) { return [this, member] { return (hub.*member).object(); }; };
    const auto inWindow = [this](auto member) {
        return [this, member] { return inMain((hub.*member).object()); };
    };
    const auto openSwitchboard = [this] { hub.switchToSwitchboardWindow(-1); };
    const auto inSwitchboard = [this](auto member) {
        return [this, member] {
            auto* w = qobject_cast<QWidget*>((hub.*member).object());
            return w && hub.m_switchboardWindow && w->window() == hub.m_switchboardWindow->hubWindow();
        };
    };
    const Slot rows[] = {
        {"m_mainWindow",
         slot(&PhoneEngine::m_mainWindow),
         AtStart,
         {},
         [&] { return hub.m_mainWindow.object() == main.get(); }},
        {"m_mainView",
         slot(&PhoneEngine::m_mainView),
         AtStart,
         {},
         [&] { return hub.m_mainView.object() == view; }},
        {"m_linesView",
         slot(&PhoneEngine::m_linesView),
         AtStart,
         {},
         [&] {
             bool bound = hub.m_linesView.object() == view->lineView();
             for (int i = 0; i < PhoneLineView::kLines; ++i)
                 bound = bound && view->lineView()->buttons()[i]->line() == app->uiLine(lines.line(i)) &&
                         lines.line(i)->m_button;
             return bound;
         }},
        {"m_display",
         slot(&PhoneEngine::m_display),
         AtStart,
         {},
         [&] {
             return hub.m_display.object() == display &&
                    display->gdGetOwnerLine() == app->uiLine(lines.currentLine());
         }},
        {"m_toolbarView",
         slot(&PhoneEngine::m_toolbarView),
         AtStart,
         {},
         inWindow(&PhoneEngine::m_toolbarView)},
        {"m_recordStateView",
         slot(&PhoneEngine::m_recordStateView),
         AtStart,
         {},
         inWindow(&PhoneEngine::m_recordStateView)},
        {"m_compactStatusView",
         slot(&PhoneEngine::m_compactStatusView),
         AtStart,
         {},
         inWindow(&PhoneEngine::m_compactStatusView)},
        // The first show opens the presence tab beside the phone; the other tabs take theirs when opened.
        {"m_presenceView",
         slot(&PhoneEngine::m_presenceView),
         AtStart,
         {},
         inWindow(&PhoneEngine::m_presenceView)},
        {"m_contactsView", slot(&PhoneEngine::m_contactsView), WhenOpened,
         [&] { view->startupCreateContactsView(); }, inWindow(&PhoneEngine::m_contactsView)},
        {"m_recentsView", slot(&PhoneEngine::m_recentsView), WhenOpened,
         [&] { view->startupCreateRecentsView(0); }, inWindow(&PhoneEngine::m_recentsView)},
        {"m_voicemailsView", slot(&PhoneEngine::m_voicemailsView), WhenOpened,
         [&] { view->startupCreateVoicemailsView(); }, inWindow(&PhoneEngine::m_voicemailsView)},
        {"m_chatsView", slot(&PhoneEngine::m_chatsView), WhenOpened, [&] { view->startupCreateChatsView(); },
         inWindow(&PhoneEngine::m_chatsView)},
        {"m_recordingsView", slot(&PhoneEngine::m_recordingsView), WhenOpened,
         [&] { view->startupCreateRecordingsView(); }, inWindow(&PhoneEngine::m_recordingsView)},
        {"m_scheduledConferencesView", slot(&PhoneEngine::m_scheduledConferencesView), WhenOpened,
         [&] { view->startupCreateScheduledConferencesView(false); },
         inWindow(&PhoneEngine::m_scheduledConferencesView)},
        // The switchboard window's panels.
        {"m_swUserView", slot(&PhoneEngine::m_swUserView), WhenOpened, openSwitchboard,
         inSwitchboard(&PhoneEngine::m_swUserView)},
        {"m_activeCallsView", slot(&PhoneEngine::m_activeCallsView), WhenOpened, openSwitchboard,
         inSwitchboard(&PhoneEngine::m_activeCallsView)},
        {"m_queueCallsView", slot(&PhoneEngine::m_queueCallsView), WhenOpened, openSwitchboard,
         inSwitchboard(&PhoneEngine::m_queueCallsView)},
        {"m_webclientConferencesView",
         slot(&PhoneEngine::m_webclientConferencesView),
         Never,
         {},
         {},
         "the tab container offers no web-meeting list"},
        {"m_blfView",
         slot(&PhoneEngine::m_blfView),
         Never,
         {},
         {},
         "the busy lamps show in the presence tab and the switchboard"},
        {"m_wallboardView",
         slot(&PhoneEngine::m_wallboardView),
         Never,
         {},
         {},
         "no window shows the wallboard"},
    };
    QStringList listed;
    for (const Slot& s : rows) {
        SCOPED_TRACE(s.name);
        listed << QLatin1String(s.name);
        if (s.when == Never) {
            EXPECT_EQ(s.object(), nullptr) << "filled although listed as never filled";
            continue;
        }
        if (s.when == WhenOpened) {
            EXPECT_EQ(s.object(), nullptr) << "filled before it was opened";
            s.open();
            settle();
        }
        EXPECT_NE(s.object(), nullptr) << "not filled";
        EXPECT_TRUE(s.bound()) << "not the view the user sees, or not tied to what it shows";
        EXPECT_FALSE(readersOf(QLatin1String(s.name)).isEmpty()) << "filled, but the program never reads it";
        if (s.when == WhenOpened)
            closeAll();
    }
    // The windows each take theirs when they open (EachOpenerFillsItsWindowSlot), and the program reads it.
    for (const QString& window : windowSlotNames()) {
        listed << window;
        EXPECT_FALSE(readersOf(window).isEmpty()) << window.toStdString() << " is filled, but never read";
    }
    // The API session's slot holds the session, not a view (TheCurrentApiSessionFillsAndEmptiesTheHubsSlot).
    listed << QStringLiteral("m_session");
    for (const QString& declaredSlot :
         declared("app/core/PhoneEngine.h", QString(), QStringLiteral("^\\s*HubSlot<\\w+>\\s+(m_\\w+);")))
        EXPECT_TRUE(listed.contains(declaredSlot)) << declaredSlot.toStdString() << " has no row";

    main.reset();
}
