/*
 * Holds the conversations and derives from them the names, the unread count and the most recent
 * unread one. Batches enter through addHistoryEntries, which merges or replaces, resolves the
 * names, tells the owner and then reports the unread count. A contact change repeats the naming
 * and the telling; a change of rights fetches the list again or empties it.
 */
#include "app/chat/ChatConversationList.h"

#include <QHash>
#include <algorithm>

#include "app/chat/ChatEnv.h"
#include "app/model/ContactPhonebookItem.h"

// A merged conversation takes the place of the old one with the same key and new ones go to the
// end: entries A, B and a specific batch B', C give A, B', C.
void ChatConversationList::addHistoryEntries(std::vector<ChatInfoPtr> batch, bool bSpecific) {
    if (!bSpecific) {
        m_entries.clear();
    }
    // The entries' places by key (isSameChatForParties): a merge costs one pass, whatever the sizes.
    QHash<QString, size_t> byKey;
    if (bSpecific) {
        for (size_t i = 0; i < m_entries.size(); ++i) {
            if (!byKey.contains(m_entries[i]->m_partystring)) {
                byKey.insert(m_entries[i]->m_partystring, i);
            }
        }
    }
    for (ChatInfoPtr& chat : batch) {
        const auto it = bSpecific ? byKey.constFind(chat->m_partystring) : byKey.cend();
        if (it != byKey.cend()) {
            m_entries[*it] = std::move(chat);
        } else {
            if (bSpecific) {
                // The size before push_back is the index the new entry gets, so a later repeat in
                // the same batch replaces it.
                byKey.insert(chat->m_partystring, m_entries.size());
            }
            m_entries.push_back(std::move(chat));
        }
    }
    // Names are built before the owner is told, so that it reads finished ones.
    onChatStatusChanged();
    if (changed) {
        changed();
    }
    const int unread = int(
        std::count_if(m_entries.begin(), m_entries.end(), [](const ChatInfoPtr& c) { return c->m_bNew; }));
    ChatEnv& env = ChatEnv::instance();
    if (unread != env.newChatsCount()) {
        env.newChatsChanged(unread);
    }
}

void ChatConversationList::onChatStatusChanged() {
    ChatEnv& env = ChatEnv::instance();
    for (const ChatInfoPtr& chat : m_entries) {
        chat->m_name = QStringLiteral("");
        for (size_t i = 0; i < chat->m_pbitems.size(); ++i) {
            ContactPtr& c = chat->m_pbitems[i];
            if (c->bExtensionDeleted && env.hasSession()) {
                // A lookup that finds nothing leaves the deleted contact in place, and the name is
                // then built from it.
                if (ContactPtr found = env.lookupBridgeFormattedNumber(c->getBridgedExtension())) {
                    c = found;
                }
            }
            chat->m_name = i == 0 ? c->getDisplayNameBridged()
                                  : QStringLiteral("%1, %2").arg(chat->m_name, c->getDisplayNameBridged());
        }
    }
}

ChatInfoPtr ChatConversationList::getMostRecentNewChat() const {
    ChatInfoPtr best;
    for (const ChatInfoPtr& c : m_entries) {
        // On equal dates the earlier entry in the list wins; with nothing unread the result is
        // null.
        if (c->m_bNew && (!best || c->m_datecompare > best->m_datecompare)) {
            best = c;
        }
    }
    return best;
}

QString ChatConversationList::getMostRecentNewChatName() const {
    const ChatInfoPtr c = getMostRecentNewChat();
    return c ? c->getName() : QString();
}

void ChatConversationList::openMostRecentNewChat() {
    if (const ChatInfoPtr c = getMostRecentNewChat()) {
        if (openWindow) {
            openWindow(c->m_pbitems);
        }
    } else {
        ChatEnv::instance().switchToChatsTab();
    }
}

// Entries already held are shown again without a request; an empty list is fetched.
void ChatConversationList::refreshChats() {
    if (m_entries.empty()) {
        ChatEnv::instance().getChatMessages({});
    } else if (changed) {
        changed();
    }
}

void ChatConversationList::onContactsChanged() {
    if (m_entries.empty()) {
        return;
    }
    onChatStatusChanged();
    if (changed) {
        changed();
    }
}

void ChatConversationList::onChatRightsChanged() {
    ChatEnv& env = ChatEnv::instance();
    if (env.hasSession() && env.isLogged() && env.chatAllowed()) {
        env.getChatMessages({});
        return;
    }
    if (closeAllWindows) {
        closeAllWindows();
    }
    // An empty full batch clears the list and also brings the unread count down to 0.
    addHistoryEntries({}, false);
}
