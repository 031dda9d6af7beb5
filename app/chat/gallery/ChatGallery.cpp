// qorphone-gallery-chat: renders the chat windows to PNG files for review (chats tab, chat window, new-chat
// dialog, chat settings; dark and light). Runs offscreen: qorphone-gallery-chat --out <folder> [state ...].
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <cstdio>
#include <functional>
#include <map>

#include "app/chat/ChatComposer.h"
#include "app/chat/ChatComposerWindow.h"
#include "app/chat/ChatContactRows.h"
#include "app/chat/ChatEnv.h"
#include "app/chat/ChatSettingsWindow.h"
#include "app/chat/ChatView.h"
#include "app/chat/ChatWndManager.h"
#include "app/chat/StartupChatsView.h"
#include "app/core/ImageStore.h"
#include "app/core/PhoneEngine.h"
#include "app/core/QtMainLoop.h"
#include "app/core/StringsFile.h"
#include "app/kelvo/QKDates.h"
#include "app/mainwindow/PhoneMainWindow.h"
#include "app/model/ContactPhonebookItem.h"
#include "app/model/ModelServices.h"
#include "app/model/NSBridge.h"
#include "testing/GalleryRunner.h"

namespace {

class DemoEnv : public ChatEnv, public ModelServices {
public:
    QSet<QString> blocked{"105"};
    strings::Table english;
    std::vector<ContactPtr> known;
    ContactPtr find(const QString& bridged) const {
        for (const ContactPtr& c : known) {
            if (c->getBridgedExtension() == bridged) {
                return c;
            }
        }
        return nullptr;
    }
    ContactPtr lookupBridgeFormattedNumber(const QString& a) const override { return find(a); }
    ContactPtr lookupContactForRefresh(const ContactPtr& c) const override {
        return find(c->getBridgedExtension());
    }
    bool hasSession() const override { return true; }
    bool isLogged() const override { return true; }
    bool chatAllowed() const override { return true; }
    QString accountKey() const override { return "demo"; }
    QString activeAccountKey() const override { return "demo"; }
    QString extension() const override { return "100"; }
    QSet<QString> blockedChats() const override { return blocked; }
    bool hasActiveAccount() const override { return true; }
    bool isChatBlocked(const QString& b) const override { return blocked.contains(b); }
    bool isLoggedIn() const override { return true; }
    QString webMeetingQuickLink() const override { return "https://meet.example.org/q"; }
    int theme() const override { return theEngine && theEngine->m_nScheme == 1 ? 1 : 0; }
    QString translate(const QString& key) const override { return english.value(key, key); }
};

ContactPtr person(const QString& ext, const QString& first, const QString& last, int id,
                  const BridgePtr& b = {}) {
    auto c = ContactPhonebookItem::create();
    c->setExtension(ext);
    c->firstname = first;
    c->lastname = last;
    c->contactid = id;
    c->kelvoid = id;
    c->group = "g";
    c->chatStatus = id % 3;
    if (b) {
        c->setBridge(b);
    }
    return c;
}

struct Demo {
    BridgePtr remote = [] {
        auto b = std::make_shared<NSBridge>();
        b->m_vex = "9";
        return b;
    }();
    std::vector<ContactPtr> people{
        person("101", "Anna", "Berg", 1),         person("102", "Bert", "Cole", 2),
        person("103", "Cleo", "Dunn", 3),         person("105", "Evan", "Frost", 5),
        person("201", "Gina", "Holt", 7, remote), person("1203", "Ivo", "Jansen", 8)};
};

ChatInfoPtr conversation(const QString& key, qint64 when, bool isNew, std::vector<ContactPtr> who,
                         const QString& text, bool group = false) {
    auto c = std::make_shared<NSChatInfo>();
    c->m_partystring = key;
    c->m_datecompare = when;
    c->m_bNew = isNew;
    c->m_bGroup = group;
    c->m_message = text;
    // Dated as the program dates the list: the lists' one locale format.
    c->m_dtLocal = QDateTime(QDate(2026, 12, 14), QTime(10, int(when)));
    c->m_date = kelvo::localDateTimeText(c->m_dtLocal);
    c->m_pbitems = std::move(who);
    return c;
}

QPixmap chatsTab(Demo& d) {
    StartupChatsView tab;
    // The main window's default width, where a column too wide shows.
    tab.resize(int(PhoneMainWindow::kMainPanelWidth), 260);
    tab.onWindowWillFirstShow();
    std::vector<ChatInfoPtr> list{
        conversation("101", 41, true, {d.people[0]}, "Are you joining the call at eleven?"),
        conversation("102", 38, false, {d.people[1]}, "Thanks, got it."),
        conversation("101:103", 30, false, {d.people[0], d.people[2]}, "Lunch on Friday?", true),
        conversation("105", 22, true, {d.people[3]}, "(blocked)"),
        conversation("201@9", 12, false, {d.people[4]}, "See you in Ghent"),
    };
    ChatWndManager::instance()->conversations().addHistoryEntries(list, false);
    tab.onQKGotChats(&list);
    tab.m_list->selectRow(1);
    return GalleryRunner::grab(tab);
}

ChatHeader line(int id, bool mine, const QString& text) {
    ChatHeader h;
    h.chatid = id;
    h.bMe = mine;
    h.name = mine ? QString() : "Anna Berg";
    h.message = text;
    h.rawtime = QDateTime(QDate(2026, 12, 14), QTime(10, id));
    return h;
}

QPixmap chatWindow(Demo& d) {
    ChatWindow w;
    ChatView* v = w.view();
    v->setChatPartner({d.people[0]}, "demo", true);
    v->m_ckHistory->setChecked(true);
    v->onQKGotChatMessage(
        line(3, false, "Are you joining the call at eleven?\nAgenda: https://intranet.example.org/agenda"),
        true, 0);
    v->onQKGotChatMessage(line(2, true, "Yes, I'll dial in from the car."), true, 1);
    v->onQKGotChatMessage(line(1, false, "Morning!"), true, 2);
    v->m_composer->setPlainText("Running five minutes late");
    v->onColorSchemeChanged();
    w.applyAppearance();
    w.setWindowTitle(v->windowTitleText());
    w.resize(460, 520);
    return GalleryRunner::grab(w);
}

QPixmap newChat(Demo& d) {
    ChatComposerWindow w;
    w.onQKGotFullContacts(&d.people);
    w.m_rows->toggleShownRow(0);
    w.m_rows->toggleShownRow(2);
    w.resize(400, 360);
    return GalleryRunner::grab(w);
}

QPixmap settings(Demo& d) {
    ChatSettingsWindow w;
    w.fillSoundsList("Pling");
    w.onQKGotFullContacts(&d.people);
    w.resize(400, 460);
    return GalleryRunner::grab(w);
}

}  // namespace

int main(int argc, char** argv) {
    GalleryRunner gallery(argc, argv);
    PhoneEngine hub;
    GalleryRunner::prepare(hub);
    DemoEnv env;
    ChatEnv::setInstance(&env);
    ModelServices::setInstance(&env);
    strings::readFile(QStringLiteral(QP_SOURCE_DIR "/resources/en.lproj/Localizable.strings"), &env.english);
    ChatWndManager manager;
    Demo demo;
    env.known = demo.people;

    const GalleryRunner::States states = {{"chats-tab", [&] { return chatsTab(demo); }},
                                          {"chat-window", [&] { return chatWindow(demo); }},
                                          {"new-chat", [&] { return newChat(demo); }},
                                          {"chat-settings", [&] { return settings(demo); }}};
    const int status = gallery.run(hub, states);
    ModelServices::setInstance(nullptr);
    ChatEnv::setInstance(nullptr);
    return status;
}
