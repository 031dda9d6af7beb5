// A recording stand-in for the hub and the session, installed for the life of a test.
#pragma once

#include "app/model/ContactPhonebookItem.h"
#include "app/model/ModelServices.h"
#include "app/model/PickedNumber.h"
#include "app/model/SwitchboardBridge.h"

#include <QSet>
#include <QStringList>
#include <functional>
#include <map>
#include <ostream>
#include <vector>

// In the program the bridges map owns every bridge and contacts only refer to them; in tests, this does.
// A QString from a UTF-8 literal; null for nullptr (the tables use it for absent fields).
inline QString S(const char* s) {
    return s ? QString::fromUtf8(s) : QString();
}

// The static vector is shared by every source file that includes this header and lives until the
// program exits, so a bridge passed here outlives the test that made it. Entries are never
// removed, and passing the same bridge twice only adds a second reference.
inline BridgePtr kept(BridgePtr b) {
    static std::vector<BridgePtr> owner;
    owner.push_back(b);
    return b;
}

// Readable strings in test failures.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << (s.isNull() ? std::string("(null)") : '"' + s.toStdString() + '"');
}

// Queries read the public fields at the moment of the call, so a test can change an answer midway
// by assigning a field. Many commands append text to calls in call order; a contacts tab update
// with two contacts leaves contactsTab:2.
class FakeModelServices : public ModelServices {
public:
    // The body runs after the fields are initialised, so the fake can answer as soon as it is
    // installed. Keep only one alive at a time: a second takes over the instance, and destroying
    // either one sets it to null.
    FakeModelServices() { ModelServices::setInstance(this); }
    // Uninstalls before the fields below are destroyed, since a destructor body runs ahead of
    // member destruction. Objects that use the services until their own end must go first, which
    // declaring the fake before them ensures.
    ~FakeModelServices() override { ModelServices::setInstance(nullptr); }

    // Translations come back marked, so tests see that a key went through the translation.
    QString translate(const QString& key) const override { return QStringLiteral("T(%1)").arg(key); }

    // Nothing is timed: the delay is stored next to the callback for a test to inspect, and the
    // callback waits until runDelayed.
    void later(int ms, std::function<void()> fn) override { delayed.push_back({ms, std::move(fn)}); }
    void runDelayed() {
        // The list is moved out first, so a callback that calls later cannot invalidate this loop;
        // its new entry waits for the next runDelayed. Callbacks run in the order added, whatever
        // their delays: 500 ms added before 10 ms runs first.
        auto pending = std::move(delayed);
        delayed.clear();
        for (auto& d : pending)
            d.second();
    }

    bool canPerformSIP() const override { return sip; }
    bool isAvailableLines() const override { return freeLine; }
    int transferMode() const override { return transfer; }
    int attendedTransferLine() const override { return attendedLine; }
    bool isWakingUp() const override { return waking; }
    bool isKeypadShown() const override { return keypad; }
    int presenceSortBy() const override { return sortBy; }
    SwitchboardLists* switchboardLists() override { return &sw; }
    bool isSwitchboardSettingsOpen() const override { return swSettingsOpen; }
    void onSwitchboardBridgesChanged() override { ++swChanged; }

    bool hasActiveAccount() const override { return account; }
    bool isChatBlocked(const QString& ext) const override { return blocked.contains(ext); }
    int switchboardGroupExpanded(const QString& vex, int groupId) const override {
        auto it = expandedGroups.find({vex, groupId});
        // The key joins vex and group id, so group 3 can differ between two vex values. A pair
        // with no entry gives -1, distinct from a stored 0.
        return it == expandedGroups.end() ? -1 : it->second;
    }

    bool hasSession() const override { return session; }
    bool isLoggedIn() const override { return session && loggedIn; }
    // Without a session this reports closing even if the closing field is false, while isLoggedIn
    // turns false and sessionState 0 despite field defaults of true and 4. Clearing session alone
    // is enough to simulate its absence.
    bool isClosing() const override { return !session || closing; }
    int sessionState() const override { return session ? state : 0; }
    QString extension() const override { return myExt; }
    QString mail() const override { return myMail; }
    QString mobileNumber() const override { return myMobile; }
    QString vmailDialCode() const override { return vmCode; }
    QString intercomDialCode() const override { return icCode; }
    bool chatAllowed() const override { return chat; }
    QString accountKey() const override { return QStringLiteral("acc1"); }
    QString webMeetingUri() const override { return webHost; }
    bool overrideActive() const override { return overrideOn; }
    int overrideProfileId() const override { return overrideId; }
    int idleProfileType() const override { return idleType; }
    BridgePtr lookupBridgeForNumber(const QString& number) const override {
        // Calling an empty std::function throws, so an unset hook is treated as no bridge for any
        // number.
        return bridgeForNumber ? bridgeForNumber(number) : nullptr;
    }
    bool hasSysExtension(const QString& number, bool) const override {
        return sysExtensions.contains(number);
    }
    ContactPtr lookupNumber(const QString& number, bool) const override {
        // Matches the whole key only: with just 0170 stored, +410170 finds nothing. The flag is
        // ignored.
        auto it = contactsByNumber.find(number);
        return it == contactsByNumber.end() ? nullptr : it->second;
    }
    std::vector<PickupLeg> ringingLegsFor(const PresenceItem&) const override { return legs; }

    // Kept apart from calls, so the order of a dial relative to other commands is not recorded.
    void dial(const std::shared_ptr<PickedNumber>& pick) override { dialled << pick->getBridgedNumber(); }
    void openPrivateConferenceWindow(const std::vector<ContactPtr>& c) override {
        calls << QStringLiteral("privateConf:%1").arg(c.size());
    }
    void openChatWindow(const std::vector<ContactPtr>&, const QString& acc, bool manual) override {
        calls << QStringLiteral("chat:%1:%2").arg(acc).arg(manual);
    }
    void sendGetMyRights() override { calls << QStringLiteral("GetMyRights"); }
    void openContactEditor(const ContactPtr&) override { calls << QStringLiteral("editor"); }
    void sendEmail(const QString& a) override { calls << QStringLiteral("mail:%1").arg(a); }
    void openUrl(const QString& l) override { calls << QStringLiteral("url:%1").arg(l); }
    void notifyContactsChanged() override { calls << QStringLiteral("contactsChanged"); }
    void selectFwProfile(int type) override { calls << QStringLiteral("select:%1").arg(type); }
    // The profile and the last flag are not logged, so a test can check only the message and the
    // override flag.
    void cmdSetFwProfile(const std::shared_ptr<FwProfile>&, const QString& msg, bool isOverride,
                         bool) override {
        calls << QStringLiteral("cmdSetFwProfile:%1:%2").arg(msg).arg(isOverride);
    }
    void initFwProfileDest(FwProfileDest& dest) override;
    void cmdGetScheduledConference(int id, const QString& pin) override {
        calls << QStringLiteral("getConf:%1:%2").arg(id).arg(pin);
    }
    void cmdDeleteScheduledConference(int id, const QString& pin) override {
        calls << QStringLiteral("delConf:%1:%2").arg(id).arg(pin);
    }
    void cmdDeleteWebMeeting(int id) override { calls << QStringLiteral("delMeeting:%1").arg(id); }
    void endPrivateConference() override { calls << QStringLiteral("endPrivate"); }
    void openConferenceWindow(const std::shared_ptr<V15Conference>&) override {
        calls << QStringLiteral("confWindow");
    }

    void displayGotFwProfile(const std::shared_ptr<FwProfile>& p) override;
    void displayGotFwCustomParams(const std::shared_ptr<FwProfile>& p) override;
    void fwWindowGotFwProfile(const std::shared_ptr<FwProfile>& p) override;
    void fwWindowReloadProfiles() override { calls << QStringLiteral("fwWindow:reload"); }
    void fwWindowOverrideChanged() override { calls << QStringLiteral("fwWindow:override"); }
    void contactsTabGotFullContacts(const std::vector<ContactPtr>& c) override {
        calls << QStringLiteral("contactsTab:%1").arg(c.size());
        if (onContactsList)
            onContactsList(c);
    }
    // Leaves no entry in calls, unlike the contacts tab; only the hook shows that this view was
    // updated.
    void chatSettingsGotFullContacts(const std::vector<ContactPtr>& c) override {
        if (onContactsList)
            onContactsList(c);
    }
    void chatComposerGotFullContacts(const std::vector<ContactPtr>& c) override {
        if (onContactsList)
            onContactsList(c);
    }
    // Every list a contacts view is handed (read during the call only).
    std::function<void(const std::vector<ContactPtr>&)> onContactsList;

    bool sip = true, freeLine = true, waking = false, keypad = false, swSettingsOpen = false;
    int transfer = 0, attendedLine = -1, sortBy = 0, swChanged = 0;
    bool account = false;
    QSet<QString> blocked;
    std::map<std::pair<QString, int>, int> expandedGroups;
    bool session = true, loggedIn = true, closing = false, chat = true, overrideOn = false;
    int state = 4, overrideId = -1, idleType = 2;
    QString myExt = QStringLiteral("100"), myMail = QStringLiteral("me@example.com"), myMobile, vmCode,
            icCode;
    QString webHost;
    std::function<BridgePtr(const QString&)> bridgeForNumber;
    QSet<QString> sysExtensions;
    std::map<QString, ContactPtr> contactsByNumber;
    std::vector<PickupLeg> legs;
    SwitchboardLists sw;
    QStringList dialled, calls;
    std::vector<std::pair<int, std::function<void()>>> delayed;
};
