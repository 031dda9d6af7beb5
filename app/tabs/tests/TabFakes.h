// The tabs' test kit: a recording session, hub and file player, the model services the contact records call,
// and a fixture that builds a tab with them on the fake clock. Also used by the gallery for its fixture data.
#pragma once

#include "app/core/ToolsDurations.h"
#include "app/mainwindow/ListViewBase.h"
#include "app/model/ContactPhonebookItem.h"
#include "app/model/PickedNumber.h"
#include "app/model/SwitchboardBridge.h"
#include "app/tabs/TabDeps.h"

#include <QCoreApplication>
#include <QStringList>
#include <QThread>
#include <atomic>
#include <functional>
#include <map>

class FakeTabSession : public ITabSession {
public:
    bool present = true;
    bool logged = true;
    QString ext = QStringLiteral("201");
    QStringList calls;
    std::map<QString, ContactPtr> directory;
    std::vector<WebclientLinkItem> links;
    int32_t nextCookie = 1;
    std::function<void(int32_t)> cookieSink;  // the recents tab's assignMTCookie

    bool exists() const override { return present; }
    bool isLogged() const override { return present && logged; }
    QString extension() const override { return ext; }
    void getContacts2(bool c) override { calls << QStringLiteral("getContacts2(%1)").arg(c); }
    void getBridges() override { calls << "getBridges"; }
    bool cmdCallPickup(int32_t id) override { return rec(QStringLiteral("cmdCallPickup(%1)").arg(id)); }
    ContactPtr lookupNumber(const QString& n) const override {
        noteThread();
        auto it = directory.find(n);
        return it == directory.end() ? nullptr : it->second;
    }
    // The real session is main-thread only: a worker's lookup may use nothing but its snapshot.
    WorkerLookup workerLookup() const override {
        noteThread();
        if (!present)
            return {};
        return [snapshot = directory, during = duringWorkerLookup](const QString& n) {
            if (during)
                during();
            auto it = snapshot.find(n);
            return it == snapshot.end() ? nullptr : it->second;
        };
    }
    mutable std::atomic<int> offMainThread{0};  // session calls made from another thread
    std::function<void()> duringWorkerLookup;   // runs on the worker inside each look-up
    bool cmdGetCallHistory(bool merge) override {
        if (cookieSink)
            cookieSink(nextCookie++);
        return rec(QStringLiteral("cmdGetCallHistory(%1)").arg(merge));
    }
    bool cmdDeleteCallHistory(bool all, const std::vector<int32_t>& ids) override {
        return rec(QStringLiteral("cmdDeleteCallHistory(%1,%2)").arg(all).arg(join(ids)));
    }
    bool cmdSetQueueCallData(int32_t id, int status, const QString& q) override {
        return rec(QStringLiteral("cmdSetQueueCallData(%1,%2,%3)").arg(id).arg(status).arg(q));
    }
    void getVoicemails() override { calls << "getVoicemails"; }
    bool cmdGetVoicemailFile(int f, const QString& n, int id) override {
        return rec(QStringLiteral("cmdGetVoicemailFile(%1,%2,%3)").arg(f).arg(n).arg(id));
    }
    bool cmdSetVoicemailRead(int id) override {
        return rec(QStringLiteral("cmdSetVoicemailRead(%1)").arg(id));
    }
    bool cmdSetVoicemailNewBulk(const std::vector<int>& ids) override {
        return rec(QStringLiteral("cmdSetVoicemailNewBulk(%1)").arg(join(ids)));
    }
    bool cmdSetVoicemailReadBulk(const std::vector<int>& ids) override {
        return rec(QStringLiteral("cmdSetVoicemailReadBulk(%1)").arg(join(ids)));
    }
    bool cmdDeleteVoicemailBulk(const std::vector<int>& ids) override {
        return rec(QStringLiteral("cmdDeleteVoicemailBulk(%1)").arg(join(ids)));
    }
    bool cmdPlayVoicemailFile(int id) override {
        return rec(QStringLiteral("cmdPlayVoicemailFile(%1)").arg(id));
    }
    bool cmdGetFolder(int f) override { return rec(QStringLiteral("cmdGetFolder(%1)").arg(f)); }
    bool cmdGetRecordingFile(const QString& n, int id) override {
        return rec(QStringLiteral("cmdGetRecordingFile(%1,%2)").arg(n).arg(id));
    }
    bool cmdPlayRecordFile(const QString& n) override {
        return rec(QStringLiteral("cmdPlayRecordFile(%1)").arg(n));
    }
    bool cmdDeleteFile(int f, const QString& n) override {
        return rec(QStringLiteral("cmdDeleteFile(%1,%2)").arg(f).arg(n));
    }
    void refillScheduledConferences() override { calls << "refillScheduledConferences"; }
    bool cmdGetWebMeetings() override { return rec("cmdGetWebMeetings"); }
    bool cmdCreateScheduleConferenceTemplate() override { return rec("cmdCreateScheduleConferenceTemplate"); }
    bool cmdMuteConferencePartner(const QString& id, const QString& pin, bool m) override {
        return rec(QStringLiteral("cmdMuteConferencePartner(%1,%2,%3)").arg(id, pin).arg(m));
    }
    bool cmdDropConferencePartner(const QString& id, const QString& pin) override {
        return rec(QStringLiteral("cmdDropConferencePartner(%1,%2)").arg(id, pin));
    }
    bool cmdAddConferencePartner(const QString& n, const QString& pin) override {
        return rec(QStringLiteral("cmdAddConferencePartner(%1,%2)").arg(n, pin));
    }
    std::vector<WebclientLinkItem> webclientLinks() const override { return links; }

private:
    bool rec(const QString& c) {
        calls << c;
        return isLogged();
    }
    void noteThread() const {
        if (QThread::currentThread() != QCoreApplication::instance()->thread())
            ++offMainThread;
    }
    template <class T>
    static QString join(const std::vector<T>& ids) {
        QStringList s;
        for (auto i : ids)
            s << QString::number(i);
        return s.join(' ');
    }
};

class FakeTabHub : public ITabHub {
public:
    int mode = 0, line = -1;
    bool keypad = false, sip = true, onPhone = true, lines = true;
    int missed = 0, abandoned = -1;
    bool seen = false;
    int sortBy = 0;
    bool unregistered = false, headers = true;
    SwitchboardLists sw;
    bool hasAccount = true;
    QStringList calls;
    QString clipboard;
    int locks = 0;
    QStringList ringingFrom;

    int transferMode() const override { return mode; }
    int transferLine() const override { return line; }
    bool keypadShown() const override { return keypad; }
    bool canPerformSIP() const override { return sip; }
    bool canPlayOnPhone() const override { return onPhone; }
    bool isAvailableLines(bool) const override { return lines; }
    bool canAddToPhonebook(const QString& n) const override { return !n.isEmpty(); }
    int missedCalls() const override { return missed; }
    int abandonedCalls() const override { return abandoned; }
    bool abandonedSeen() const override { return seen; }
    int presenceSortBy() const override { return sortBy; }
    bool showUnregistered() const override { return unregistered; }
    bool showGroupHeaders() const override { return headers; }
    SwitchboardLists* switchboardLists() const override {
        return hasAccount ? const_cast<SwitchboardLists*>(&sw) : nullptr;
    }
    void saveSwitchboardBridges() override { calls << "saveSwitchboardBridges"; }
    void dial(const QString& n, const ContactPtr&) override { calls << "dial(" + n + ")"; }
    void switchToPhoneView() override { calls << "switchToPhoneView"; }
    void switchToGreetingsWindow() override { calls << "switchToGreetingsWindow"; }
    void onSIPMissedCall(int n) override { calls << QStringLiteral("onSIPMissedCall(%1)").arg(n); }
    void onAbandonedQueueCall(int n) override { calls << QStringLiteral("onAbandonedQueueCall(%1)").arg(n); }
    void clearAbandonedQueueCallsFlag() override { calls << "clearAbandonedQueueCallsFlag"; }
    bool canPickupIncomingCallFrom(const QString& n) const override { return ringingFrom.contains(n); }
    void pickupIncomingCallFrom(const QString& n) override { calls << "pickupIncomingCallFrom(" + n + ")"; }
    void openUrl(const QString& u) override { calls << "openUrl(" + u + ")"; }
    void setClipboard(const QString& t) override { clipboard = t; }
    void lockUse(bool lock) override { locks += lock ? 1 : -1; }
    bool isClosing() const override { return false; }
};

class FakePlayer : public IAudioFilePlayer {
public:
    int seed = 100;
    int current = -1;
    int state = 0;
    QString path;
    AudioPlayerDelegate* delegate = nullptr;
    QStringList calls;

    int createSoundId() override { return seed++; }
    void audioCreate(const QString& p, int id, AudioPlayerDelegate* d, bool play) override {
        calls << QStringLiteral("create(%1,%2,%3)").arg(p).arg(id).arg(play);
        current = id;
        path = p;
        delegate = d;
        state = 1;
        if (play)
            audioPlay(id);
    }
    void audioPlay(int id) override {
        calls << QStringLiteral("play(%1)").arg(id);
        if (id == current) {
            state = 2;
            delegate->onAudioPlayStarted(id);
        }
    }
    void audioPause(int id) override {
        calls << QStringLiteral("pause(%1)").arg(id);
        if (id == current && state == 2) {
            state = 3;
            delegate->onAudioPlayPaused(id);
        }
    }
    void audioStop(int id) override {
        calls << QStringLiteral("stop(%1)").arg(id);
        if (id == current) {
            state = 1;
            delegate->onAudioPlayStopped(id);
        }
    }
    void audioRelease(int id) override {
        calls << QStringLiteral("release(%1)").arg(id);
        if (id == current) {
            current = -1;
            state = 0;
        }
    }
    int audioGetState(int id) const override { return id == current ? state : 0; }
};

// The hub side the contact records reach through the model's services.
class FakeTabModelServices : public ModelServices {
public:
    bool logged = true;
    bool sip = true;
    int mode = 0;
    QString ext = QStringLiteral("201");
    QStringList calls;

    bool hasSession() const override { return true; }
    // The gallery's translator; tests install none and see the keys.
    QString translate(const QString& key) const override { return tools::translate(key); }
    bool isLoggedIn() const override { return logged; }
    bool isClosing() const override { return false; }
    int sessionState() const override { return logged ? 4 : 0; }
    QString extension() const override { return ext; }
    bool canPerformSIP() const override { return sip; }
    bool isAvailableLines() const override { return true; }
    int transferMode() const override { return mode; }
    bool chatAllowed() const override { return true; }
    QString vmailDialCode() const override { return QStringLiteral("*99"); }
    QString intercomDialCode() const override { return QStringLiteral("*88"); }
    QString accountKey() const override { return QStringLiteral("acc"); }
    void later(int, std::function<void()> fn) override { fn(); }
    void dial(const std::shared_ptr<PickedNumber>& pick) override { calls << "dial(" + pick->number + ")"; }
    void openPrivateConferenceWindow(const std::vector<ContactPtr>& c) override {
        calls << QStringLiteral("conference(%1)").arg(c.size());
    }
    void openChatWindow(const std::vector<ContactPtr>& p, const QString&, bool manual) override {
        calls << QStringLiteral("chat(%1,%2)").arg(p.size()).arg(manual);
    }
    void openContactEditor(const ContactPtr& c) override { calls << "edit(" + c->firstname + ")"; }
    void sendEmail(const QString& a) override { calls << "mail(" + a + ")"; }
    std::vector<PickupLeg> legs;  // ringing at every extension asked for
    std::vector<PickupLeg> ringingLegsFor(const PresenceItem&) const override { return legs; }
    void refreshLegRights(const PickupLeg&) override { calls << "refreshLegRights"; }
};

// What a tab's table shows in one column, row by row (the search results while a search runs).
inline QStringList shownTexts(const ListViewBase& tab, int column) {
    QStringList out;
    const QAbstractItemModel* m = tab.m_list->model();
    for (int r = 0; r < m->rowCount(); ++r)
        out << m->index(r, column).data().toString();
    return out;
}

// A contact of the kind the phonebook lists.
ContactPtr makeContact(int32_t id, const QString& first, const QString& last, const QString& ext = {},
                       int32_t kelvo = -1, bool companyExtension = false);

// ---- Fixture data (tests and the gallery) ----
class BridgesMap;
class UICallHistoryChunk;
class V15ConferenceStats;
struct NSVoicemail;

// The local PBX with the groups "Sales" (201 Ann, 202 Bob unregistered, 1000 Cid) and "Support" (202 Bob,
// 300 Dee), plus a remote bridge "Branch" (vex 9) with "Team" (101 Eve); every entry shown.
void fillBridges(BridgesMap& map, SwitchboardLists& sw, int extraPerGroup = 0);
std::shared_ptr<UICallHistoryChunk> historyChunk(int32_t cookie, int count);
std::vector<NSVoicemail> sampleVoicemails();
QStringList sampleRecordingNames();
std::vector<std::shared_ptr<V15ConferenceStats>> sampleConferences(bool withPrivate);
std::vector<ContactPtr> samplePhonebook();
