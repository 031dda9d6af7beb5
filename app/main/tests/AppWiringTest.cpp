// The assembly around a real hub on a temporary data folder, without a sound server or a session bus: the
// hub's neighbours are filled, the API facade mirrors the current session into the hub's slot, and the lines
// reach the window side through their adapters (a line's button may go before its line).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include <QTemporaryDir>

#include "app/accounts/SIPAccountsManager.h"
#include "app/core/HubWindows.h"
#include "app/core/ImageStore.h"
#include "app/core/ModalWindow.h"
#include "app/core/ModalWindowController.h"
#include "app/core/PersistLayout.h"
#include "app/core/PhoneEngine.h"
#include "app/kelvo/QKHub.h"
#include "app/kelvo/QKSession.h"
#include "app/kelvo/QKViews.h"
#include "app/lines/PhoneLine.h"
#include "app/lines/PhoneLineManager.h"
#include "app/lines/SIPSoundManager.h"
#include "app/lines/VCESipEngine.h"
#include "app/main/AppServices.h"
#include "app/main/AppViews.h"
#include "app/main/MainWindowServices.h"
#include "app/main/UiLines.h"
#include "app/main/tests/AppHubFixture.h"
#include "app/mainwindow/CompactDisplayView.h"
#include "app/mainwindow/PhoneLineView.h"
#include "app/mainwindow/PhoneMainWindow.h"
#include "app/model/ModelServices.h"
#include "app/model/V15Conference.h"
#include "app/tabs/StartupPresenceView.h"
#include "testing/Contrast.h"
#include "testing/FakeMainLoop.h"

#include <QApplication>
#include <QLineEdit>
#include <QMenu>

namespace {

using AppWiring = AppHubFixture;

TEST_F(AppWiring, FillsTheHubsNeighbours) {
    EXPECT_EQ(hub.m_accountsManager, static_cast<IAccountsManager*>(&app->accounts()));
    EXPECT_EQ(hub.m_soundManager, static_cast<ISoundManager*>(&app->sound()));
    EXPECT_NE(QKHub::instance().fwProfileManager(), nullptr);
    EXPECT_NE(QKViewSlots::instance().lineManager, nullptr);
    EXPECT_NE(QKViewSlots::instance().voicemails, nullptr);
    ASSERT_NE(hub.m_fwProfileManager, nullptr);
    EXPECT_FALSE(hub.m_fwProfileManager->getFwProfileByType(1).isValid());  // no list from a PBX yet
    ASSERT_TRUE(hub.makeEngineBridge && hub.makeLineManager);
    makeLines();
    EXPECT_EQ(app->engineBridge(), hub.m_sipEngine.get());
    EXPECT_EQ(app->lineManager(), hub.m_lineManager.get());
    // No account: the engine does not start, and says so without failing.
    app->engineBridge()->configure();
    EXPECT_FALSE(app->engineBridge()->isStarted());
    EXPECT_FALSE(hub.canPerformSIP());
}

TEST_F(AppWiring, TheCurrentApiSessionFillsAndEmptiesTheHubsSlot) {
    EXPECT_FALSE(hub.m_session);
    auto* session = new QKSession();
    QKHub::instance().setCurrentSession(session);
    ASSERT_TRUE(hub.m_session);
    EXPECT_FALSE(hub.m_session->isLogged());
    EXPECT_FALSE(hub.qkHasQKSesssion());
    EXPECT_EQ(QKHub::instance().currentSession(), session);
    QKHub::instance().setCurrentSession(nullptr);
    EXPECT_FALSE(hub.m_session);
    delete session;
}

TEST_F(AppWiring, EachLineHasItsAdapterAndAButtonMayGoFirst) {
    makeLines();
    PhoneLineManager& lines = *app->lineManager();
    for (int i = 0; i < PhoneLineManager::kLines; ++i) {
        UiLine* ui = app->uiLine(lines.line(i));
        ASSERT_NE(ui, nullptr) << i;
        EXPECT_EQ(ui->lineIndex(), i);
        EXPECT_EQ(app->uiLine(static_cast<IUiLine*>(ui)), ui);
    }
    PhoneLine& second = *lines.line(1);
    UiLine& ui = *app->uiLine(&second);
    second.m_nVCECallStatus = 6;
    second.m_callRemoteExt = QStringLiteral("205");
    second.m_bIsConferenceLine = true;
    EXPECT_EQ(ui.decodeCallState(), 6);
    EXPECT_EQ(ui.remoteExt(), QStringLiteral("205"));
    EXPECT_FALSE(ui.isBargeInLine());

    auto* button = new LineButton;
    ui.setButton(button);
    ASSERT_NE(second.m_button, nullptr);
    second.m_button->onHold(true);
    delete button;
    second.m_button->onIdle();  // the widget is gone: nothing happens
    ui.setButton(nullptr);
    EXPECT_EQ(second.m_button, nullptr);

    // Without an account no line opens, the conference line neither.
    app->uiLineManager()->switchToConferenceLine();
    EXPECT_EQ(lines.currentIndex(), 0);
}

TEST_F(AppWiring, ListPicturesFollowTheColourScheme) {
    struct Case {
        ModelImage role;
        const char* dark;
        const char* light;
    };
    const Case cases[] = {
        {ModelImage::ConfEdit, "edit", "edit_white"},
        {ModelImage::ConfJoin, "meeting", "meeting_white"},
        {ModelImage::ContactExtension, "contact_qor", "contact_qor_white"},
        {ModelImage::GroupCollapsed, "arrow_dn", "arrow_dn_white"},
        {ModelImage::ConfEnd, "ContactDrop", "ContactDrop"},  // the same picture in both schemes
        {ModelImage::SearchOutside, "contact_mobile_white", "contact_mobile_white"},
    };
    for (int scheme : {0, 1}) {
        hub.setScheme(scheme, false);
        for (const Case& c : cases) {
            const QString name = ModelServices::instance().imageName(c.role);
            EXPECT_EQ(name.toStdString(), scheme == 1 ? c.light : c.dark);
            EXPECT_FALSE(ImageStore::named(name).isNull()) << name.toStdString();
        }
    }
}

// The one-colour pictures of the lists show on the scheme's list background (242424 dark, FFFFFF light): the
// presence tab's group arrows were drawn white for the light scheme and vanished on its white list.
TEST_F(AppWiring, ListPicturesShowOnTheSchemesListBackground) {
    using testing_colours::luminance;
    const ModelImage roles[] = {ModelImage::GroupExpanded, ModelImage::GroupCollapsed, ModelImage::ConfAudio,
                                ModelImage::ConfEdit,      ModelImage::ConfDelete,     ModelImage::ConfJoin};
    for (int scheme : {0, 1}) {
        hub.setScheme(scheme, false);
        const double background = luminance(QColor(scheme == 1 ? 0xFFFFFF : 0x242424));
        for (ModelImage role : roles) {
            const QString name = ModelServices::instance().imageName(role);
            const QImage image = ImageStore::named(name).toImage().convertToFormat(QImage::Format_ARGB32);
            ASSERT_FALSE(image.isNull()) << name.toStdString();
            // The strongest contrast of any opaque pixel with the background: the stroke's own colour.
            double best = 1;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x) {
                    const QColor c = image.pixelColor(x, y);
                    if (c.alpha() < 200)
                        continue;
                    const double l = luminance(c);
                    best =
                        std::max(best, (std::max(l, background) + 0.05) / (std::min(l, background) + 0.05));
                }
            EXPECT_GE(best, 3.0) << name.toStdString() << " in scheme " << scheme;
        }
    }
}

TEST_F(AppWiring, AudioRouteAndConferenceWithoutServerOrSession) {
    // No sound server: the sound goes nowhere worn at the ear, so the Speaker button is not drawn pressed,
    // and it still has its caption.
    const SpeakerMode mode = app->uiAudio().getSpeakerMode();
    EXPECT_TRUE(mode.loudspeaker);
    EXPECT_FALSE(mode.text.isEmpty());
    EXPECT_FALSE(app->uiConference().hasPrivateConference());
    EXPECT_TRUE(app->uiConference().getPrivateConferenceNumber().isEmpty());
}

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

// Each of the hub's openers brings up a real window that takes its slot.
TEST_F(AppAssembly, EachOpenerFillsItsWindowSlot) {
    using Slot = HubSlot<IHubView> PhoneEngine::*;
    const std::tuple<const char*, std::function<void()>, Slot> openers[] = {
        {"settings", [this] { hub.switchToSettingsWindow(-1); }, &PhoneEngine::m_settingsWindow},
        {"accounts", [this] { hub.switchToAccountsWindow(); }, &PhoneEngine::m_accountsWindow},
        {"forwarding", [this] { hub.switchToForwardingRulesView(); }, &PhoneEngine::m_forwardingRulesView},
        {"greetings", [this] { hub.switchToGreetingsWindow(); }, &PhoneEngine::m_greetingsWindow},
        {"about", [this] { hub.switchToAboutWindow(); }, &PhoneEngine::m_aboutWindow},
        {"updates", [this] { hub.switchToUpdatesWindow(); }, &PhoneEngine::m_updatesWindow},
        {"do-not-disturb", [this] { hub.switchToDRSetWindow(false); }, &PhoneEngine::m_drSetWindow},
        {"chat settings", [this] { hub.switchToChatSettingsWindow(); }, &PhoneEngine::m_chatSettingsWindow},
        {"switchboard", [this] { hub.switchToSwitchboardWindow(-1); }, &PhoneEngine::m_switchboardWindow},
        {"switchboard settings", [this] { hub.switchToSwitchboardSettingsWindow(); },
         &PhoneEngine::m_switchboardSettingsWindow},
        {"conference", [this] { hub.switchToV15NewConferenceWindow(QVariant()); },
         &PhoneEngine::m_conferenceWindow},
        {"new contact", [this] { hub.showNewContact(QStringLiteral("+4930555")); },
         &PhoneEngine::m_newContactWindow},
        {"conference from the API session",
         [] {
             QKViewSlots::instance().conferenceEngine->switchToV15NewConferenceWindow(
                 V15Conference::initForAudio());
         },
         &PhoneEngine::m_conferenceWindow},
    };
    for (const auto& [name, open, slot] : openers) {
        open();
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
