#include "app/chat/NSChatInfo.h"

#include <algorithm>

#include "app/chat/ChatEnv.h"
#include "app/model/ContactPhonebookItem.h"
#include "app/model/ModelServices.h"
#include "app/model/ModelViews.h"

QString NSChatInfo::getName() const {
    if (!m_bGroup) {
        for (const ContactPtr& c : m_pbitems) {
            if (!c->isMe()) {
                return c->getChatFormattedName();
            }
        }
    }
    return m_name;
}

QString NSChatInfo::getStatusImageName(int theme) const {
    if (m_bGroup) {
        return theme == 1 ? QStringLiteral("groupchat_white") : QStringLiteral("groupchat");
    }
    if (m_pbitems.empty()) {
        return QStringLiteral("Messagein_grey");
    }
    const ImageRef ref = m_pbitems.front()->getChatHistoryStatusImage();
    return ref.name.isEmpty() ? ModelServices::instance().imageName(ref.role) : ref.name;
}

QString NSChatInfo::getStatusText() const {
    if (m_bGroup) {
        return ChatEnv::instance().translate(QStringLiteral(".chat.group"));
    }
    if (m_pbitems.empty()) {
        return ChatEnv::instance().translate(QStringLiteral(".chat.accdeleted"));
    }
    return m_pbitems.front()->getChatStatusText();
}

bool NSChatInfo::isBlockedOrDeleted() const {
    if (m_pbitems.empty()) {
        return true;
    }
    for (const ContactPtr& c : m_pbitems) {
        if (c->isMe() || (!c->isChatBlocked() && !c->bExtensionDeleted)) {
            return false;
        }
    }
    return true;
}

ContactPtr NSChatInfo::getCallContact() const {
    if (m_bGroup) {
        return nullptr;
    }
    ContactPtr other;
    for (const ContactPtr& c : m_pbitems) {
        if (c->isMe()) {
            continue;
        }
        if (other) {
            return nullptr;
        }
        other = c;
    }
    return other && other->isEnabledForCallExtension() ? other : nullptr;
}

bool NSChatInfo::doCall() const {
    const ContactPtr c = getCallContact();
    return c && c->doCallExtension();
}

QString NSChatInfo::deletePartyString(const QString& ownExtension) const {
    QStringList parts;
    if (m_pbitems.size() > 1) {
        parts << ownExtension;
    }
    for (const ContactPtr& c : m_pbitems) {
        parts << c->getBridgedExtension();
    }
    std::sort(parts.begin(), parts.end());
    return parts.join(':');
}

bool NSChatInfo::deleteChat() const {
    ChatEnv& env = ChatEnv::instance();
    if (!env.isLogged()) {
        return false;
    }
    return env.deleteChat(deletePartyString(env.extension()));
}

void NSChatInfo::onChatStatusChanged() {
    ChatEnv& env = ChatEnv::instance();
    for (ContactPtr& c : m_pbitems) {
        const ContactPtr found = c->bExtensionDeleted
                                     ? env.lookupBridgeFormattedNumber(c->getBridgedExtension())
                                     : env.lookupContactForRefresh(c);
        if (found) {
            c = found;
        } else {
            c->bExtensionDeleted = c->contactid != kContactChatOnly;
        }
    }
}
