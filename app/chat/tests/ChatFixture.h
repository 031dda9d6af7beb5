// A recording chat environment and model services for the chat tests, on the fake clock.
#pragma once

#include <gtest/gtest.h>

#include <QHash>
#include <QSet>

#include "app/chat/ChatEnv.h"
#include "app/chat/ChatWndManager.h"
#include "app/kelvo/QKHistoryConverter.h"
#include "app/model/ContactPhonebookItem.h"
#include "app/model/ModelServices.h"
#include "app/model/NSBridge.h"
#include "testing/FakeMainLoop.h"

class FakeChatEnv : public ChatEnv, public ModelServices {
public:
    bool session = true;
    bool logged = true;
    bool allowed = true;
    QString account = "acc1";
    QString activeAccount = "acc1";
    QString own = "100";
    QSet<QString> blocked;
    QHash<QString, ContactPtr> contacts;  // by bridged extension
    QStringList fetches;                  // parties asked for ("" for the whole list)
    std::vector<std::pair<QString, QList<QPair<QString, QString>>>> sent;
    // Of each sent message, to tell it the PBX refused it or did not answer.
    std::vector<std::function<void(const QKCommandFailure&)>> notSent;
    bool sendable = true;  // what sendChatMsg answers
    std::vector<std::pair<std::vector<int32_t>, QString>> received;
    QStringList deleted;
    QStringList opened;
    int sounds = 0;
    int newChats = 0;
    int newChatsNotices = 0;
    bool soundAllowed = true;
    bool idle = false;
    bool history = false;
    bool date = true;
    bool openPref = false;
    QString sound = "Default";
    int saves = 0;

    // ChatEnv
    bool hasSession() const override { return session; }
    bool isLogged() const override { return logged; }
    bool chatAllowed() const override { return allowed; }
    QString accountKey() const override { return account; }
    QString extension() const override { return own; }
    ContactPtr lookupBridgeFormattedNumber(const QString& a) const override { return contacts.value(a); }
    ContactPtr lookupContactForRefresh(const ContactPtr& c) const override {
        return contacts.value(c->getBridgedExtension());
    }
    ContactPtr lookupNumber(const QString& n) const override { return contacts.value(n); }
    // The model's lookup answers from the same contacts.
    ContactPtr lookupNumber(const QString& n, bool) const override { return contacts.value(n); }
    void getChatMessages(const QString& party) override { fetches << party; }
    bool sendChatMsg(const QString& text, const QList<QPair<QString, QString>>& to,
                     std::function<void(const QKCommandFailure&)> failed) override {
        sent.push_back({text, to});
        notSent.push_back(std::move(failed));
        return sendable;
    }
    void setChatReceived(const std::vector<int32_t>& ids, const QString& party) override {
        received.push_back({ids, party});
    }
    bool deleteChat(const QString& party) override {
        deleted << party;
        return true;
    }
    QString activeAccountKey() const override { return activeAccount; }
    QSet<QString> blockedChats() const override { return blocked; }
    void blockChatUser(const QString& b, bool block, bool save) override {
        block ? (void)blocked.insert(b) : (void)blocked.remove(b);
        saves += save;
    }
    void saveBlockedChats() override { ++saves; }
    bool canPlayChatSound() const override { return soundAllowed; }
    bool isIdle() const override { return idle; }
    qint64 appStartKey() const override { return 2026LL * 31536000 + 12 * 2678400LL + 15 * 86400LL; }
    bool showDate() const override { return date; }
    bool showHistory() const override { return history; }
    void setShowDate(bool on) override { date = on; }
    void setShowHistory(bool on) override { history = on; }
    QString incomingChatSound() const override { return sound; }
    void setIncomingChatSound(const QString& s) override { sound = s; }
    bool openChatWindowOnMessage() const override { return openPref; }
    void setOpenChatWindowOnMessage(bool on) override { openPref = on; }
    bool canShowIncomingChatWindow() const override { return true; }
    void playIncomingChat() override { ++sounds; }
    bool openLink(const QString& url) override {
        opened << url;
        return true;
    }
    void newChatsChanged(int count) override {
        newChats = count;
        ++newChatsNotices;
    }
    int newChatsCount() const override { return newChats; }

    // ModelServices
    bool hasActiveAccount() const override { return !activeAccount.isEmpty(); }
    bool isChatBlocked(const QString& b) const override { return blocked.contains(b); }
    bool isLoggedIn() const override { return logged; }
    // The key itself, unless a test gave it a text (one with a place for an argument).
    QString translate(const QString& key) const override { return texts.value(key, key); }
    QHash<QString, QString> texts;
};

// A contact of the PBX: an extension, optionally behind a bridge with this virtual extension.
inline ContactPtr pbxContact(const QString& ext, const QString& first, int id, const BridgePtr& bridge = {}) {
    auto c = ContactPhonebookItem::create();
    c->setExtension(ext);
    c->firstname = first;
    c->contactid = id;
    c->kelvoid = id;
    c->group = QStringLiteral("g");
    if (bridge) {
        c->setBridge(bridge);
    }
    return c;
}

class ChatTestBase : public ::testing::Test {
protected:
    void SetUp() override {
        ChatEnv::setInstance(&env);
        ModelServices::setInstance(&env);
        manager = std::make_unique<ChatWndManager>();
    }
    void TearDown() override {
        kelvo::waitForHistoryWorker();
        loop.runPending();
        manager.reset();
        loop.advance(std::chrono::milliseconds(500));
        ModelServices::setInstance(nullptr);
        ChatEnv::setInstance(nullptr);
    }
    // Lets the grouping worker finish and the main thread take its results.
    void settle() {
        kelvo::waitForHistoryWorker();
        loop.runPending();
    }
    FakeMainLoop loop;
    FakeChatEnv env;
    std::unique_ptr<ChatWndManager> manager;
};
