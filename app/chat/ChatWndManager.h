// The one manager of the chat windows and the chat side of the application. It opens, finds and closes chat
// windows by partner set (bridged extensions, in any order), fans status, block, colour and deletion news
// out to them, the chats tab and the chat settings window, builds the chat-windows menu, and owns the
// conversation list. For the API session it is the chat sink (`QKChatManager`): routed messages come in
// through the window lookups, whole batches through setChatHistory; for the hub it is `IChatWindows`.
// Main thread only; one instance, made by whoever builds the application (instance() finds it).
#pragma once

#include <QObject>
#include <QPointer>
#include <vector>

#include "app/chat/ChatConversationList.h"
#include "app/core/HubNeighbours.h"
#include "app/kelvo/QKHub.h"
#include "app/kelvo/QKViews.h"

class ChatView;
class QMenu;
class StartupChatsView;
class ChatSettingsWindow;

class ChatWndManager : public QObject, public IChatWindows, public QKChatManager {
    Q_OBJECT
public:
    ChatWndManager();
    ~ChatWndManager() override;
    static ChatWndManager* instance();

    // ---- Windows ----
    ChatView* openChatWindow(const std::vector<ContactPtr>& partners, const QString& account, bool bManual);
    ChatView* findWindowForExtension(const QStringList& addresses, const QString& account);
    void onChatWindowWillClose(ChatView* view);
    const std::vector<QPointer<ChatView>>& windows() const { return m_windows; }
    void closeAllWindows();
    void onQKExtensionInfoChanged() override {}
    void onChatStatusChanged();
    void onChatBlockChanged();
    void onChatRightsChanged() override;
    void clearChats() override { m_list.clear(); }
    // The chat-windows menu: one item per window in opening order; null when there is none.
    QMenu* patchChatMenu(QWidget* parent);

    // ---- IChatWindows ----
    void closeAllChatWindows() override { closeAllWindows(); }
    void grayChatContent() override;
    void onColorSchemeChanged() override;

    // ---- QKChatManager (the API session) ----
    QKChatWindow* getWindowForExtension(const QStringList& partners, const QString& account) override;
    QKChatWindow* openChatWindow(const std::vector<std::shared_ptr<ContactPhonebookItem>>& contacts,
                                 const QString& account) override;
    bool canShowIncomingChatWindow() const override;
    bool openChatWindowsPreference() const override;
    void incomingChat() override;
    void setChatHistory(const Kelvo::Notifications::ResponseMyMessages& batch, bool specific) override;
    std::shared_ptr<ContactPhonebookItem> lookupBridgeFormattedNumber(const QString& key) override;
    void onDeleteChatComplete(const QString& party) override;
    bool chatsTabExists() const override;

    // ---- The views in their slots ----
    void setChatsTab(StartupChatsView* tab);
    StartupChatsView* chatsTab() const;
    void setSettingsWindow(ChatSettingsWindow* w);

    ChatConversationList& conversations() { return m_list; }
    // The API session's view events that concern chat (QKHub::notifyView): contacts changed, chat status
    // changed, chat colours.
    void onViewEvent(QKViewEvent event);

private:
    void listChanged();

    std::vector<QPointer<ChatView>> m_windows;
    ChatConversationList m_list;
    QPointer<StartupChatsView> m_chatsTab;
    QPointer<ChatSettingsWindow> m_settings;
};
