// The main menu of the main window: its items by tag, their validation and their handlers.
#include "app/core/ImageStore.h"
#include "app/core/PhoneEngine.h"
#include "app/mainwindow/MainContainers.h"
#include "app/mainwindow/MainViewDeps.h"
#include "app/mainwindow/MwText.h"
#include "app/mainwindow/PhoneMainView.h"
#include "app/mainwindow/PhoneMainWindow.h"
#include "app/mainwindow/StartupView.h"
#include "app/mainwindow/UiMenus.h"
#include "app/model/FwProfileManager.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QMenuBar>

bool IMainViewServices::openUrl(const QUrl& url) {
    if (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))
        return false;
    return QDesktopServices::openUrl(url);
}

namespace {

// Titles of items that only get a title: "%@..." items open a window or a tab.
struct Title {
    int tag;
    const char* key;
    bool dots;
};
constexpr Title kTitles[] = {
    {2, ".more.settings", true},
    {7, ".phone", true},
    {8, ".presence", true},
    {9, ".contacts", true},
    {10, ".history", true},
    {11, ".more.voicemail", true},
    {12, ".more.recordings", true},
    {13, ".more.conference", true},
    {14, ".help", true},
    {29, ".fwrules", true},
    {31, ".set.about", true},
    {32, ".more.activecalls", true},
    {33, ".more.queuecalls", true},
    {34, ".mnu.updates", true},
    {37, ".mnu.conf.confwebcreate", true},
    {38, ".mnu.conf.confwebviewsched", true},
    {39, ".mnu.conf.confviewconfs", true},
    {41, ".greetings.wnd.title", true},
    {5, ".hide", false},
    {6, ".quit", false},
    {30, ".autoanswer", false},
};

struct HelpItem {
    int tag;
    const char* title;
    const char* anchor;
};
constexpr HelpItem kHelp[] = {
    {47, "Installing & Configuring Qor", "#installing"},
    {48, "Make, Receive & Transfer Calls", "#make-receive-transfer"},
    {49, "Organizing Conference Calls and Online Meetings", "#organizing-conferences"},
    {50, "Phonebook, Recording, Dial Codes", "#phonebook"},
    {51, "Presence & Switchboard", "#presence-switchboard"},
};

// The window each item opens, by the hub's window name, and its slot.
struct WindowItem {
    int tag;
    const char* name;
    HubSlot<IHubView> PhoneEngine::*slot;
};
const WindowItem kWindows[] = {
    {2, "SettingsWindowVCE", &PhoneEngine::m_settingsWindow},
    {25, "AccountsWindow", &PhoneEngine::m_accountsWindow},
    {29, "ForwardingRulesWindow", &PhoneEngine::m_forwardingRulesView},
    {31, "AboutWindowVCE", &PhoneEngine::m_aboutWindow},
    {34, "UpdatesWindow", &PhoneEngine::m_updatesWindow},
    {41, "GreetingsWindow", &PhoneEngine::m_greetingsWindow},
};

// The tab each item opens.
struct TabItem {
    int tag;
    PhoneStartupContainer::Slot slot;
};
constexpr TabItem kTabs[] = {
    {8, PhoneStartupContainer::Presence},    {9, PhoneStartupContainer::Contacts},
    {10, PhoneStartupContainer::Recents},    {11, PhoneStartupContainer::Voicemails},
    {12, PhoneStartupContainer::Recordings}, {13, PhoneStartupContainer::ScheduledConferences},
    {28, PhoneStartupContainer::Chats},
};

const char* const kLogLines[][2] = {
    {"25", "User show Profiles from main menu"},
    {"31", "User show About from main menu"},
    {"34", "User show Updates from main menu"},
    {"29", "User show Rules from main menu"},
    {"7", "User show Phone from main menu"},
    {"8", "User show Presence from main menu"},
    {"9", "User show Contacts from main menu"},
    {"10", "User show Recents from main menu"},
    {"11", "User show Voicemails from main menu"},
    {"41", "User show Greetings from main menu"},
    {"12", "User show Recordings from main menu"},
    {"13", "User show Conference from main menu"},
    {"28", "User show Chats from main menu"},
    {"42", "User Reregister from main menu"},
    {"43", "User Request Welcome Email from main menu"},
    {"17", "User Queue In from main menu"},
    {"18", "User Queue Out from main menu"},
    {"19", "User show Status from main menu"},
    {"20", "User set Available Status from main menu"},
    {"21", "User set Away Status from main menu"},
    {"22", "User set Out Of Office Status from main menu"},
    {"23", "User set Available 2 Status from main menu"},
    {"24", "User set Out Of Office 2 Status from main menu"},
};

QString dotted(const char* key) {
    return mw::tr(QString::fromLatin1(key)) + QStringLiteral("...");
}

}  // namespace

bool PhoneMainView::canOpenWindow(int tag) const {
    if (!theEngine)
        return false;
    for (const WindowItem& w : kWindows) {
        if (w.tag == tag) {
            if ((theEngine->*w.slot).get())
                return true;
            return theEngine->m_windowOpener &&
                   theEngine->m_windowOpener->canOpen(QString::fromLatin1(w.name));
        }
    }
    return true;
}

bool PhoneMainView::tabAvailable(int tag) const {
    for (const TabItem& t : kTabs) {
        if (t.tag == tag)
            return m_ctStartup->canCreate(t.slot);
    }
    return true;
}

void PhoneMainView::addMenuItems(QMenu* menu, const QList<int>& tags) {
    for (int tag : tags) {
        if (tag == 0) {
            menu->addSeparator();
            continue;
        }
        QAction* item = ui::addTaggedItem(menu, tag, QString(), [this, tag] { onMenuAction(tag); });
        // The queue and profile choices show which is on; the Status item only opens its submenu.
        if ((tag >= 17 && tag <= 24 && tag != 19) || tag == 46)
            item->setCheckable(true);
    }
}

void PhoneMainView::buildMainMenu(QMenuBar* bar) {
    const auto validate = [this](QAction* item, int tag) { validateMenuItem(item, tag); };

    QMenu* app = bar->addMenu(QStringLiteral("Qor"));
    addMenuItems(app, {31, 34, 0, 2, 25, 0, 5, 6});
    app->actions().last()->setShortcut(QKeySequence::Quit);
    ui::installValidation(app, validate);

    QMenu* phone = bar->addMenu(ui::menuTitle(mw::tr(QStringLiteral(".phone"))));
    // No "Show tabs" item (45): the tab layout is the only one, and an item that is always checked and
    // disabled reads as stuck.
    addMenuItems(phone, {7, 8, 9, 10, 11, 12, 13, 28, 41, 29, 0, 19, 4, 0, 42, 43});
    m_ctxMenuStatus = new QMenu(phone);
    addMenuItems(m_ctxMenuStatus, {20, 21, 22, 23, 24});
    m_ctxMenuQueue = new QMenu(phone);
    addMenuItems(m_ctxMenuQueue, {17, 18});
    ui::installValidation(phone, validate);
    ui::installValidation(m_ctxMenuStatus, validate);
    ui::installValidation(m_ctxMenuQueue, validate);

    QMenu* help = bar->addMenu(ui::menuTitle(mw::tr(QStringLiteral(".help"))));
    QList<int> helpTags;
    for (const HelpItem& h : kHelp)
        helpTags << h.tag;
    addMenuItems(help, helpTags);
    ui::installValidation(help, validate);
    // Titles before the first opening.
    for (QMenu* m : {app, phone, m_ctxMenuStatus, m_ctxMenuQueue, help})
        ui::validateMenu(m, validate);
}

void PhoneMainView::validateMenuItem(QAction* item, int tag) {
    if (!theEngine)
        return;
    PhoneEngine& hub = *theEngine;
    const bool s = hub.qkHasQKSesssion();
    bool enabled = true;
    switch (tag) {
        case 4:
            enabled = hub.m_bQueueMember;
            item->setMenu(s ? m_ctxMenuQueue : nullptr);
            ui::setTitle(item, mw::tr(QStringLiteral(".queuestatus")));
            break;
        case 17:
        case 18:
            enabled = s;
            if (s)
                hub.qkSetMenuQueueState(item, tag == 17);
            else
                item->setChecked(false);
            ui::setTitle(item, mw::tr(tag == 17 ? QStringLiteral(".queuein") : QStringLiteral(".queueout")));
            break;
        case 19:
            enabled = s;
            item->setMenu(s ? m_ctxMenuStatus : nullptr);
            ui::setTitle(item, mw::tr(QStringLiteral(".profilestatus")));
            break;
        case 20:
        case 21:
        case 22:
        case 23:
        case 24: {
            const FwProfilePtr p = s && m_profiles ? m_profiles->getFwProfileByType(tag - 19) : nullptr;
            enabled = p != nullptr;
            if (p) {
                ui::setTitle(item, p->getName());
                const ImageRef image = FwProfileManager::getFwProfileImageByStatus(p->m_strKey2);
                // In the forms for the menu's panel and for its highlighted entry.
                const QPalette menu = QGuiApplication::palette();
                item->setIcon(ImageStore::icon(image.name, menu.color(QPalette::Window),
                                               menu.color(QPalette::Highlight)));
                item->setChecked(m_profiles->isFwProfileSelected(p));
            }
            break;
        }
        case 25:
            enabled = m_services && m_services->patchAccountsMenu(item);
            ui::setTitle(item, mw::tr(QStringLiteral(".accounts")));
            break;
        case 28:
            enabled = m_services && m_services->chatMenuEnabled();
            if (m_services)
                m_services->patchChatMenu(item);
            ui::setTitle(item, dotted(".more.chat"));
            break;
        case 40:
            enabled = s;
            ui::setTitle(item, dotted(".mnu.conf.confcreate"));
            break;
        case 42:
            enabled = hub.m_accountsManager && hub.m_accountsManager->hasActiveFileAccount();
            ui::setTitle(item, mw::tr(QStringLiteral(".reregister")));
            break;
        case 43:
            enabled = s;
            ui::setTitle(item, mw::tr(QStringLiteral(".reqwelcomemail")));
            break;
        case 46:
            item->setChecked(true);
            break;
        default:
            for (const Title& t : kTitles) {
                if (t.tag == tag)
                    ui::setTitle(item, t.dots ? dotted(t.key) : mw::tr(QString::fromLatin1(t.key)));
            }
            for (const HelpItem& h : kHelp) {
                if (h.tag == tag)
                    ui::setTitle(item, QString::fromLatin1(h.title));
            }
            break;
    }
    // Tabs and windows of later parts of the program stay disabled until they are there.
    enabled = enabled && tabAvailable(tag) && canOpenWindow(tag);
    item->setEnabled(enabled);
}

void PhoneMainView::openHelp(const QString& anchor) {
    if (!m_services)
        return;
    const QUrl base(m_services->helpBaseUrl());
    const QUrl manual = base.resolved(QUrl(QStringLiteral("user-manual/") + anchor));
    // Without a browser nothing would show at all: say so, with the address to open elsewhere.
    if (!m_services->openUrl(manual))
        showAlert(0, mw::tr(QStringLiteral(".help.notopened")).arg(manual.toString()),
                  {mw::tr(QStringLiteral(".ok"))});
}

void PhoneMainView::onMenuAction(int tag) {
    if (!theEngine)
        return;
    PhoneEngine& hub = *theEngine;
    for (const auto& line : kLogLines) {
        if (QString::fromLatin1(line[0]).toInt() == tag)
            mw::logUser(QString::fromLatin1(line[1]));
    }
    switch (tag) {
        case 2:
            hub.switchToSettingsWindow(-1);
            break;
        case 25:
            onClickProfiles();
            break;
        case 31:
            hub.switchToAboutWindow();
            break;
        case 34:
            hub.switchToUpdatesWindow();
            break;
        case 29:
            onClickForwardingRules();
            break;
        case 7:
            hub.switchToPhoneView();
            // In the tab layout the phone is the dial pad over the tabs: it slides in.
            if (hub.m_bStartupLayout)
                startupShowKeyboard(true, true);
            break;
        case 8:
            hub.switchToPresenceView();
            break;
        case 9:
            hub.switchToContactsView();
            break;
        case 10:
            hub.switchToCallHistoryView(0);
            break;
        case 11:
            hub.switchToVoicemailsView();
            break;
        case 41:
            hub.switchToGreetingsWindow();
            break;
        case 12:
            hub.switchToRecordingsView();
            break;
        case 13:
            hub.switchToScheduledConferencesView(false);
            break;
        case 28:
            hub.switchToChatBriefView();
            break;
        case 42:
            hub.reregisterByUser();
            break;
        case 43:
            if (hub.qkHasQKSesssion() && m_services)
                m_services->requestWelcomeEmail();
            break;
        case 17:
            hub.qkSetQueueLoggedIn(true);
            break;
        case 18:
            hub.qkSetQueueLoggedIn(false);
            break;
        case 19:
            hub.showCompactStatus();
            break;
        case 20:
        case 21:
        case 22:
        case 23:
        case 24:
            hub.qkSetFwProfile(tag - 19);
            break;
        case 5:
            if (auto* w = qobject_cast<PhoneMainWindow*>(window()); w && w->hideApplication)
                w->hideApplication();
            break;
        case 6:
            hub.quitApp(false);
            break;
        default:
            for (const HelpItem& h : kHelp) {
                if (h.tag == tag)
                    openHelp(QString::fromLatin1(h.anchor));
            }
            break;
    }
}
