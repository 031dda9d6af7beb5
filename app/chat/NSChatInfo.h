// One chat conversation of the conversation list: its party key (one partner's address, or the PBX's party
// string of a group), the preview and time of its last message, the unread and blocked flags and the
// participants. Made by the grouping worker, then owned by the conversation list on the main thread; the
// chats tab keeps references to the same objects.
#pragma once

#include <QDateTime>
#include <QString>
#include <memory>
#include <vector>

class ContactPhonebookItem;
class NSBridge;
using ContactPtr = std::shared_ptr<ContactPhonebookItem>;

class NSChatInfo {
public:
    QString m_partystring;
    QString m_name = QStringLiteral("");
    QString m_date;
    qint64 m_datecompare = 0;  // date key of the last message's UTC fields
    QString m_message;
    QDateTime m_dtLocal;
    bool m_bGroup = false;
    bool m_bNew = false;
    bool m_bBlocked = false;
    std::vector<ContactPtr> m_pbitems;
    // The bridges of participants made from the key (contacts hold their bridge weakly).
    std::vector<std::shared_ptr<NSBridge>> m_ownBridges;

    bool isSameChatForParties(const QString& key) const { return key == m_partystring; }
    // The first other participant's chat name for a one-to-one chat, else m_name.
    QString getName() const;
    // Image name of the scheme: "groupchat"/"groupchat_white", the participant's chat history image, or
    // "Messagein_grey" without participants.
    QString getStatusImageName(int theme) const;
    QString getStatusText() const;
    bool isBlockedOrDeleted() const;
    ContactPtr getCallContact() const;
    bool doCall() const;
    // The sorted address list the PBX deletes a conversation by (own extension first for groups).
    QString deletePartyString(const QString& ownExtension) const;
    bool deleteChat() const;
    // Re-resolves the participants against the current contacts.
    void onChatStatusChanged();
};

using ChatInfoPtr = std::shared_ptr<NSChatInfo>;
