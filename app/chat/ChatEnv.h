// What the chat windows, the chats tab and the conversation list ask of the rest of the application: the API
// session (requests, lookups, rights), the active account's blocked chats, the forwarding profile's chat
// rules, the preferences, the sound, the browser and the hub's views. `HubChatEnv` implements it over the
// hub and the current API session; tests install a recording fake. The defaults describe "no session":
// nothing is allowed and every command is dropped. Main thread only.
#pragma once

#include <QList>
#include <QPair>
#include <QSet>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "app/kelvo/QKCommandFailure.h"

class ContactPhonebookItem;
using ContactPtr = std::shared_ptr<ContactPhonebookItem>;

class ChatEnv {
public:
    virtual ~ChatEnv() = default;

    static ChatEnv& instance();
    // The installed environment's translation of a Latin-1 key.
    static QString translated(const char* key) { return instance().translate(QString::fromLatin1(key)); }
    // nullptr restores the defaults.
    static void setInstance(ChatEnv* env);

    // ---- API session ----
    virtual bool hasSession() const { return false; }
    virtual bool isLogged() const { return false; }
    virtual bool chatAllowed() const { return false; }
    virtual QString accountKey() const { return {}; }
    virtual QString extension() const { return {}; }
    virtual ContactPtr lookupBridgeFormattedNumber(const QString& address) const;
    virtual ContactPtr lookupContactForRefresh(const ContactPtr& contact) const;
    virtual ContactPtr lookupNumber(const QString& number) const;
    // PhoneEngine::qkGetChatMessages with the party (empty: the whole list), no bridge, not only new ones.
    virtual void getChatMessages(const QString& party) { (void)party; }
    // Recipients as (extension, bridge's virtual extension or empty). False when the message cannot go now;
    // `notSent` is told later when it went but the PBX refused it, or no usable answer came (then it may
    // have been delivered).
    virtual bool sendChatMsg(const QString& text, const QList<QPair<QString, QString>>& recipients,
                             std::function<void(const QKCommandFailure&)> notSent) {
        (void)text;
        (void)recipients;
        (void)notSent;
        return false;
    }
    virtual void setChatReceived(const std::vector<int32_t>& ids, const QString& party) {
        (void)ids;
        (void)party;
    }
    virtual bool deleteChat(const QString& party) {
        (void)party;
        return false;
    }
    // The contacts store answers at once with onQKGotFullContacts on the dialog in its slot.
    virtual void getChatContacts() {}
    virtual void getBlockedChatUsers() {}

    // ---- Active account ----
    virtual QString activeAccountKey() const { return {}; }  // empty: no active account
    // The account's blocked chats by bridged extension ("101", "101@9").
    virtual QSet<QString> blockedChats() const { return {}; }
    // Blocks or unblocks; `save` rewrites the account's profile file.
    virtual void blockChatUser(const QString& bridgedExtension, bool block, bool save) {
        (void)bridgedExtension;
        (void)block;
        (void)save;
    }
    virtual void saveBlockedChats() {}

    // ---- Hub, preferences, profile ----
    virtual bool canPlayChatSound() const { return false; }
    virtual bool isIdle() const { return false; }
    virtual qint64 appStartKey() const { return 0; }  // date key of the application's start, local time
    virtual bool showDate() const { return true; }
    virtual bool showHistory() const { return false; }
    virtual void setShowDate(bool on) { (void)on; }
    virtual void setShowHistory(bool on) { (void)on; }
    virtual QString incomingChatSound() const { return QStringLiteral("Default"); }
    virtual void setIncomingChatSound(const QString& name) { (void)name; }
    virtual bool openChatWindowOnMessage() const { return false; }
    virtual void setOpenChatWindowOnMessage(bool on) { (void)on; }
    virtual bool canShowIncomingChatWindow() const { return false; }
    virtual void playIncomingChat() {}
    virtual QString webMeetingQuickLink() const { return {}; }
    virtual QString webMeetingOpenLink() const { return {}; }
    // Hands a checked http(s) link to the browser; true when it was opened.
    virtual bool openLink(const QString& url) {
        (void)url;
        return false;
    }
    // The display's and the toolbar's chat icons follow the unread count.
    virtual void newChatsChanged(int count) { (void)count; }
    virtual int newChatsCount() const { return 0; }
    virtual void switchToChatsTab() {}
    virtual void switchToChatComposerWindow() {}
    virtual void switchToChatSettingsWindow() {}
    virtual bool keypadShown() const { return false; }
    virtual int theme() const { return 0; }  // 0 dark, 1 light
    virtual QString translate(const QString& key) const { return key; }
};
