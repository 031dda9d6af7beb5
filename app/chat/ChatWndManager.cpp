#include "app/chat/ChatWndManager.h"

#include <QMenu>

#include "app/chat/ChatComposerWindow.h"
#include "app/chat/ChatEnv.h"
#include "app/chat/ChatSettingsWindow.h"
#include "app/chat/ChatView.h"
#include "app/chat/NSChatHistory.h"
#include "app/chat/StartupChatsView.h"
#include "app/core/ModalWindowController.h"
#include "app/core/ToolsUi.h"
#include "app/model/ContactPhonebookItem.h"

namespace {
ChatWndManager* g_instance = nullptr;
}

ChatWndManager::ChatWndManager() {
    g_instance = this;
    m_list.changed = [this] { listChanged(); };
    m_list.closeAllWindows = [this] { closeAllWindows(); };
    m_list.openWindow = [this](const std::vector<ContactPtr>& partners) {
        openChatWindow(partners, ChatEnv::instance().accountKey(), true);
    };
    ModalWindowController::registerWindow(QStringLiteral("ChatWindow"), [] { return new ChatWindow; });
    ModalWindowController::registerWindow(QStringLiteral("ChatComposerWindow"),
                                          [] { return new ChatComposerWindow; });
    ModalWindowController::registerWindow(QStringLiteral("ChatSettingsWindow"),
                                          [] { return new ChatSettingsWindow; });
}

ChatWndManager::~ChatWndManager() {
    for (const char* name : {"ChatWindow", "ChatComposerWindow", "ChatSettingsWindow"}) {
        ModalWindowController::unregisterWindow(QString::fromLatin1(name));
    }
    for (const QPointer<ChatView>& v : m_windows) {
        if (v && v->window()) {
            delete v->window();
        }
    }
    if (g_instance == this) {
        g_instance = nullptr;
    }
}

ChatWndManager* ChatWndManager::instance() {
    return g_instance;
}

ChatView* ChatWndManager::openChatWindow(const std::vector<ContactPtr>& partners, const QString& account,
                                         bool bManual) {
    if (partners.empty()) {
        return nullptr;
    }
    if (partners.size() == 1 && !bManual && partners.front()->isChatBlocked()) {
        return nullptr;
    }
    ChatView* view = nullptr;
    for (const QPointer<ChatView>& v : m_windows) {
        if (v && v->isChatForThisSender(partners)) {
            view = v;
            break;
        }
    }
    if (!view) {
        auto* window =
            qobject_cast<ChatWindow*>(ModalWindowController::doModeless(QStringLiteral("ChatWindow"), {}));
        if (!window) {
            return nullptr;
        }
        view = window->view();
        m_windows.push_back(view);
        connect(view, &ChatView::closing, this, &ChatWndManager::onChatWindowWillClose);
        view->setChatPartner(partners, account, bManual);
    }
    tools::activateWindow(view->window());
    return view;
}

ChatView* ChatWndManager::findWindowForExtension(const QStringList& addresses, const QString& account) {
    for (const QPointer<ChatView>& v : m_windows) {
        if (v && v->isChatForThisSenderByExtension(addresses, account)) {
            return v;
        }
    }
    return nullptr;
}

QKChatWindow* ChatWndManager::getWindowForExtension(const QStringList& partners, const QString& account) {
    return findWindowForExtension(partners, account);
}

void ChatWndManager::onChatWindowWillClose(ChatView* view) {
    for (auto it = m_windows.begin(); it != m_windows.end(); ++it) {
        if (*it == view) {
            m_windows.erase(it);
            return;
        }
    }
}

void ChatWndManager::closeAllWindows() {
    for (const QPointer<ChatView>& v : std::vector<QPointer<ChatView>>(m_windows)) {
        if (v) {
            if (auto* w = qobject_cast<ModalWindow*>(v->window())) {
                w->closeForAppExit();
            }
        }
    }
}

void ChatWndManager::grayChatContent() {
    for (const QPointer<ChatView>& v : m_windows) {
        if (v) {
            v->grayChatContent();
        }
    }
}

void ChatWndManager::onColorSchemeChanged() {
    for (const QPointer<ChatView>& v : m_windows) {
        if (v) {
            if (auto* w = qobject_cast<ChatWindow*>(v->window())) {
                w->applyAppearance();
            }
            v->onColorSchemeChanged();
            tools::redrawView(v->window());
        }
    }
}

void ChatWndManager::onDeleteChatComplete(const QString& party) {
    for (const QPointer<ChatView>& v : m_windows) {
        if (v) {
            v->onDeleteChatComplete(party);
        }
    }
}

void ChatWndManager::onChatStatusChanged() {
    for (const QPointer<ChatView>& v : m_windows) {
        if (v) {
            v->onChatStatusChanged();
        }
    }
    if (m_chatsTab) {
        m_chatsTab->onChatStatusChanged();
    }
}

void ChatWndManager::onChatBlockChanged() {
    for (const QPointer<ChatView>& v : m_windows) {
        if (v) {
            v->onChatBlockChanged();
        }
    }
    if (m_settings) {
        m_settings->onChatBlockChanged();
    }
    if (m_chatsTab) {
        m_chatsTab->onChatStatusChanged();
    }
}

void ChatWndManager::onChatRightsChanged() {
    if (m_chatsTab) {
        m_chatsTab->enableButtons();
    }
    m_list.onChatRightsChanged();
}

QMenu* ChatWndManager::patchChatMenu(QWidget* parent) {
    if (m_windows.empty()) {
        return nullptr;
    }
    auto* menu = new QMenu(parent);
    for (const QPointer<ChatView>& v : m_windows) {
        if (!v) {
            continue;
        }
        QAction* a = menu->addAction(v->getTitleForChatMenu());
        connect(a, &QAction::triggered, this, [v] {
            if (v) {
                tools::activateWindow(v->window());
            }
        });
    }
    return menu;
}

QKChatWindow* ChatWndManager::openChatWindow(
    const std::vector<std::shared_ptr<ContactPhonebookItem>>& contacts, const QString& account) {
    return openChatWindow(contacts, account, false);
}

bool ChatWndManager::canShowIncomingChatWindow() const {
    return ChatEnv::instance().canShowIncomingChatWindow();
}

bool ChatWndManager::openChatWindowsPreference() const {
    return ChatEnv::instance().openChatWindowOnMessage();
}

void ChatWndManager::incomingChat() {
    ChatEnv::instance().playIncomingChat();
}

void ChatWndManager::setChatHistory(const Kelvo::Notifications::ResponseMyMessages& batch, bool specific) {
    ChatEnv& env = ChatEnv::instance();
    if (!env.hasSession()) {
        return;
    }
    ChatGroupingSnapshot snap;
    snap.ownExtension = env.extension();
    snap.hasActiveAccount = !env.activeAccountKey().isEmpty();
    snap.blocked = env.blockedChats();
    QPointer<ChatWndManager> self(this);
    NSChatHistory::set(batch, specific, snap, [self](std::vector<ChatInfoPtr> chats, bool bSpecific) {
        if (self && ChatEnv::instance().hasSession()) {
            self->m_list.addHistoryEntries(std::move(chats), bSpecific);
        }
    });
}

std::shared_ptr<ContactPhonebookItem> ChatWndManager::lookupBridgeFormattedNumber(const QString& key) {
    return ChatEnv::instance().lookupBridgeFormattedNumber(key);
}

void ChatWndManager::listChanged() {
    if (m_chatsTab) {
        m_chatsTab->onQKGotChats(&m_list.entries());
    }
    onChatStatusChanged();
}

void ChatWndManager::setChatsTab(StartupChatsView* tab) {
    m_chatsTab = tab;
}

StartupChatsView* ChatWndManager::chatsTab() const {
    return m_chatsTab;
}

bool ChatWndManager::chatsTabExists() const {
    return !m_chatsTab.isNull();
}

void ChatWndManager::setSettingsWindow(ChatSettingsWindow* w) {
    m_settings = w;
}

void ChatWndManager::onViewEvent(QKViewEvent event) {
    switch (event) {
        case QKViewEvent::ContactsChanged:
            m_list.onContactsChanged();
            break;
        case QKViewEvent::ChatStatusChanged:
            onChatStatusChanged();
            break;
        case QKViewEvent::ChatColorScheme:
            onColorSchemeChanged();
            break;
        default:
            break;
    }
}
