/*
 * Builds the objects behind the tabs, chat windows, configuration windows and switchboard, and
 * wires them into the application services, the hub and several process-wide instances. Session
 * events enter through the API facade's callback and are passed on to the tabs, the switchboard
 * and the chat manager, in that order. Much of the wiring is raw pointers and lambdas that capture
 * this object or the services, so the destructor takes those registrations back before the members
 * go. The chat environment is installed before the chat manager is made and removed after it is
 * gone.
 */
#include "app/main/AppViews.h"

#include "app/accounts/SIPAccountProfile.h"
#include "app/accounts/SIPAccountsManager.h"
#include "app/chat/ChatEntry.h"
#include "app/chat/ChatWndManager.h"
#include "app/chat/HubChatEnv.h"
#include "app/core/PhoneEngine.h"
#include "app/kelvo/QKSession.h"
#include "app/lines/SIPSoundTones.h"
#include "app/main/AppServices.h"
#include "app/main/AppSwitchboardServices.h"
#include "app/main/HubApiFacade.h"
#include "app/model/BridgesMap.h"
#include "app/model/ContactPhonebookItem.h"
#include "app/model/V15Conference.h"
#include "app/switchboard/SwitchboardDelivery.h"
#include "app/tabs/EngineTabHub.h"
#include "app/tabs/QKTabSession.h"
#include "app/tabs/SoundTonesFilePlayer.h"
#include "app/tabs/TabFactory.h"
#include "app/tabs/TabFeeds.h"
#include "app/windows/QKWindowsSession.h"
#include "app/windows/WindowsEnv.h"
#include "app/windows/WindowsRegistry.h"
#include "app/windows/WindowsSoundDevices.h"

namespace {
// Shared by hasTab and createTab, so the name offered and the name built cannot drift apart.
const QString kChatsTab = QStringLiteral("StartupChatsView");
}

AppViews::AppViews(AppServices& services)
    : m_services(services),
      m_tabSession(std::make_unique<QKTabSession>()),
      m_tabHub(std::make_unique<EngineTabHub>()),
      m_player(std::make_unique<SoundTonesFilePlayer>(services.tones())),
      m_tabDeps(std::make_unique<TabDeps>()),
      m_chatEnv(std::make_unique<HubChatEnv>()),
      m_soundDevices(std::make_unique<SIPSoundDevices>(services.sound())) {
    // TabDeps borrows these three objects; it is declared after them in the class and so is
    // destroyed before them.
    m_tabDeps->session = m_tabSession.get();
    m_tabDeps->hub = m_tabHub.get();
    m_tabDeps->player = m_player.get();

    SIPAccountsManager& accounts = services.accounts();
    // Without an active account the key is an empty string, the blocked set below is empty, and
    // the two calls that change or save blocking do nothing.
    m_chatEnv->activeAccount = [&accounts] {
        SIPAccountProfile* p = accounts.getCurrentActiveAccount();
        return p ? p->m_key : QString();
    };
    m_chatEnv->blocked = [&accounts] {
        QSet<QString> set;
        if (SIPAccountProfile* p = accounts.getCurrentActiveAccount())
            for (auto it = p->m_blockedchats.cbegin(); it != p->m_blockedchats.cend(); ++it)
                set.insert(it.key());
        return set;
    };
    m_chatEnv->block = [&accounts](const QString& partner, bool block, bool save) {
        if (SIPAccountProfile* p = accounts.getCurrentActiveAccount())
            p->blockChatUser(partner, block, save);
    };
    m_chatEnv->saveBlocked = [&accounts] {
        if (SIPAccountProfile* p = accounts.getCurrentActiveAccount())
            p->saveBlockedChats();
    };
    SIPSoundTones& tones = services.tones();
    m_chatEnv->playSound = [&tones] { tones.incomingChat(); };
    ChatEnv::setInstance(m_chatEnv.get());
    m_chats = std::make_unique<ChatWndManager>();
    services.hub().m_chatWindows = m_chats.get();
    QKViewSlots::instance().chat = m_chats.get();
    m_tabHub->saveSwitchboard = [] { SwitchboardServices::instance().saveSwitchboardBridges(); };
    // A call ringing on one of our own lines is taken here; the presence tab asks the PBX only for others.
    m_tabHub->canPickupFrom = [this](const QString& number) {
        // m_switchboard is made further down in this constructor, so the test covers a question
        // asked before it exists.
        return m_switchboard && m_switchboard->canPickupIncomingCallFrom(number);
    };
    m_tabHub->pickupFrom = [this](const QString& number) {
        if (m_switchboard)
            m_switchboard->pickupIncomingCallFrom(number);
    };

    // The main window's tab container, the session's news and the sound devices' changes reach the views.
    services.setTabFactory(this);
    services.apiFacade().viewEvent = [this](QKViewEvent event) { onViewEvent(event); };
    services.audioDeviceChangedForViews = [this] { onAudioDeviceChanged(); };

    WindowsEnv::instance().sound = m_soundDevices.get();
    QKWindowsSession::install();
    registerConfigurationWindows();

    // The line manager is passed as a function and not as a pointer, so each call sees whichever
    // one exists at that moment.
    m_switchboard = std::make_unique<AppSwitchboardServices>([&services] { return services.lineManager(); },
                                                             services.accounts());
    SwitchboardServices::setInstance(m_switchboard.get());

    // The model's side of the hub's two editors: the display's "new contact" and a private conference.
    PhoneEngine& hub = services.hub();
    hub.editNewContact = [&hub](const QString& number) {
        ContactPtr contact = ContactPhonebookItem::create();
        contact->setDef_mobile(number);
        hub.switchToNewContactWindow(QVariant::fromValue(contact));
    };
    hub.makePrivateConference = [](const QVariantList& participants) {
        std::vector<ContactPtr> contacts;
        for (const QVariant& p : participants) {
            // A variant that holds no contact, or a null one, yields a null pointer and is left
            // out of the list.
            if (ContactPtr c = p.value<ContactPtr>())
                contacts.push_back(c);
        }
        QKSession* session = QKHub::instance().currentSession();
        // row is null without a session; otherwise this local keeps its hold on the record while
        // initForPrivate reads it through the raw pointer.
        const auto row = session ? session->getPrivateConference() : nullptr;
        return QVariant::fromValue(V15Conference::initForPrivate(row.get(), &contacts));
    };
}

AppViews::~AppViews() {
    // The callbacks that capture this object go first, so no news can reach it while it is being
    // taken apart.
    m_services.setTabFactory(nullptr);
    m_services.apiFacade().viewEvent = nullptr;
    m_services.audioDeviceChangedForViews = nullptr;
    // Cleared only if it is still ours, as with the two chat entries below: an instance installed
    // by someone else stays in place.
    if (&SwitchboardServices::instance() == m_switchboard.get())
        SwitchboardServices::setInstance(nullptr);
    m_services.hub().editNewContact = nullptr;
    m_services.hub().makePrivateConference = nullptr;
    WindowsEnv::instance().sound = nullptr;
    if (QKViewSlots::instance().chat == m_chats.get())
        QKViewSlots::instance().chat = nullptr;
    if (m_services.hub().m_chatWindows == m_chats.get())
        m_services.hub().m_chatWindows = nullptr;
    // The chat manager is destroyed by hand here, because as a member it would otherwise live past
    // the end of this body and so past the removal of the chat environment.
    m_chats.reset();
    ChatEnv::setInstance(nullptr);
}

bool AppViews::hasTab(const QString& name) const {
    static const QStringList names = {QStringLiteral("StartupContactsView"),
                                      QStringLiteral("StartupPresenceView"),
                                      QStringLiteral("StartupRecentsView"),
                                      QStringLiteral("StartupVoicemailsView"),
                                      QStringLiteral("StartupRecordingsView"),
                                      QStringLiteral("StartupScheduledConferencesView"),
                                      kChatsTab};
    return names.contains(name);
}

StartupView* AppViews::createTab(const QString& name) {
    // Tested before hasTab, which knows this name too, because the chats tab comes from the chat
    // code and not from createTabList.
    if (name == kChatsTab)
        return chat::createChatsTab();
    if (!hasTab(name))
        return nullptr;
    // release gives up ownership, so the caller must take charge of the returned view.
    return createTabList(name, *m_tabDeps).release();
}

void AppViews::onViewEvent(QKViewEvent event) {
    // May be null when no session is current; the event is still passed on, and the tabs then
    // receive that null.
    QKSession* session = m_services.apiFacade().currentSession();
    // A bridge's groups arrive after the bridge itself: the account's switchboard entries (which bridges and
    // groups the presence tab and the grid show) follow the map before anyone draws it.
    if (event == QKViewEvent::Bridges && session)
        session->bridgesMap().updateSwitchboardBridges();
    tabs::viewEvent(event, session);
    switchboard::deliver(event);
    if (m_chats)
        m_chats->onViewEvent(event);
}

void AppViews::onAudioDeviceChanged() {
    tabs::audioDeviceChanged();
}
