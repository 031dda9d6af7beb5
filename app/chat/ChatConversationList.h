// The conversation list of the API session: the conversations the PBX reported, in merge order, with their
// names resolved from the contacts and the count of unread ones. It is filled only from grouped batches: a
// specific batch (one party, or a push) merges, a full fetch replaces. It tells its owner (the chat window
// manager, which passes it to the chats tab and the windows) after every change. Main thread only.
#pragma once

#include <functional>
#include <vector>

#include "app/chat/NSChatInfo.h"

class ChatConversationList {
public:
    // After every change: the chats tab gets the list, the windows re-resolve their partners.
    std::function<void()> changed;
    std::function<void()> closeAllWindows;
    std::function<void(const std::vector<ContactPtr>&)> openWindow;

    void addHistoryEntries(std::vector<ChatInfoPtr> batch, bool bSpecific);
    // Re-resolves deleted participants and rebuilds every name.
    void onChatStatusChanged();
    ChatInfoPtr getMostRecentNewChat() const;
    QString getMostRecentNewChatName() const;
    void openMostRecentNewChat();
    void refreshChats();
    void onContactsChanged();
    void onChatRightsChanged();
    // Empties the list without telling anyone (a new session).
    void clear() { m_entries.clear(); }
    const std::vector<ChatInfoPtr>& entries() const { return m_entries; }

private:
    std::vector<ChatInfoPtr> m_entries;
};
