// The chat environment of the running application: the hub (preferences, views, idle flag, colour scheme,
// browser), the current API session and the forwarding-profile manager. What the hub does not reach (the
// active account's blocked chats and the incoming-chat sound) comes through the hooks, which the code that
// builds the application sets. Main thread only.
#pragma once

#include <functional>

#include "app/chat/ChatEnv.h"

class QKSession;

class HubChatEnv : public ChatEnv {
public:
    // The active account: its key (empty: none) and blocked chats; blocking, saving; the sound.
    std::function<QString()> activeAccount;
    std::function<QSet<QString>()> blocked;
    std::function<void(const QString&, bool, bool)> block;
    std::function<void()> saveBlocked;
    std::function<void()> playSound;

    bool hasSession() const override;
    bool isLogged() const override;
    bool chatAllowed() const override;
    QString accountKey() const override;
    QString extension() const override;
    ContactPtr lookupBridgeFormattedNumber(const QString& address) const override;
    ContactPtr lookupContactForRefresh(const ContactPtr& contact) const override;
    ContactPtr lookupNumber(const QString& number) const override;
    void getChatMessages(const QString& party) override;
    bool sendChatMsg(const QString& text, const QList<QPair<QString, QString>>& recipients,
                     std::function<void(const QKCommandFailure&)> notSent) override;
    void setChatReceived(const std::vector<int32_t>& ids, const QString& party) override;
    bool deleteChat(const QString& party) override;
    void getChatContacts() override;
    void getBlockedChatUsers() override;

    QString activeAccountKey() const override { return activeAccount ? activeAccount() : QString(); }
    QSet<QString> blockedChats() const override { return blocked ? blocked() : QSet<QString>(); }
    void blockChatUser(const QString& b, bool on, bool save) override {
        if (block) {
            block(b, on, save);
        }
    }
    void saveBlockedChats() override {
        if (saveBlocked) {
            saveBlocked();
        }
    }
    void playIncomingChat() override {
        if (playSound) {
            playSound();
        }
    }

    bool canPlayChatSound() const override;
    bool canShowIncomingChatWindow() const override;
    bool isIdle() const override;
    qint64 appStartKey() const override;
    bool showDate() const override;
    bool showHistory() const override;
    void setShowDate(bool on) override;
    void setShowHistory(bool on) override;
    QString incomingChatSound() const override;
    void setIncomingChatSound(const QString& name) override;
    bool openChatWindowOnMessage() const override;
    void setOpenChatWindowOnMessage(bool on) override;
    QString webMeetingQuickLink() const override;
    QString webMeetingOpenLink() const override;
    bool openLink(const QString& url) override;
    void newChatsChanged(int count) override;
    int newChatsCount() const override;
    void switchToChatsTab() override;
    void switchToChatComposerWindow() override;
    void switchToChatSettingsWindow() override;
    bool keypadShown() const override;
    int theme() const override;
    QString translate(const QString& key) const override;

private:
    static QKSession* session();
};
