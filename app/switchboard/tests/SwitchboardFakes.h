// Test doubles for the switchboard: services that record what the panels ask of the hub and the lines, and
// builders for call legs.
#pragma once

#include "app/kelvo/ActiveCall.h"
#include "app/model/ContactPhonebookItem.h"
#include "app/switchboard/SwitchboardServices.h"

#include <QStringList>
#include <map>

// Stands in for the services behind the panels. The getters return public fields that a test sets,
// and the actions only raise a counter or append a line to `calls`, so a request brings no answer
// by itself. The constructor registers the object as the global instance and the destructor resets
// that to null: keep one alive at a time, and declare it before the views that use it.
class FakeServices : public SwitchboardServices {
public:
    FakeServices() { SwitchboardServices::setInstance(this); }
    ~FakeServices() override { SwitchboardServices::setInstance(nullptr); }

    // Independent of loggedIn: by default hasSession() is true while session() returns null. A
    // test whose panel uses the session has to set this pointer.
    QKSession* sessionPtr = nullptr;
    bool loggedIn = true;
    QString ext = QStringLiteral("100");
    bool sip = true;
    int mode = 0;
    QStringList ringingLines;  // numbers a local line rings with
    QStringList calls;         // "pickup:N", "transfer:N:id:owner", "divert:...", "phoneView", "chat:N", ...
    std::map<QString, ContactPtr> contacts;
    // Null until a test attaches its own object. The pointer is not owned, so the object must
    // outlive its use by the panels.
    Preferences* preferences = nullptr;
    int prefSaves = 0;
    int activeRequests = 0, queueRequests = 0, presenceRequests = 0;
    std::vector<int> queueIds;
    SwitchboardLists* lists = nullptr;
    int bridgeSaves = 0;
    int schemeValue = 0;

    QKSession* session() const override { return sessionPtr; }
    bool hasSession() const override { return loggedIn; }
    QString extension() const override { return ext; }
    // The PBX's clock against ours; each read may move it by offsetStep, as a clock read again would.
    mutable double offset = 0;
    double offsetStep = 0;
    // Returns the value from before the step. With offset 0 and offsetStep 0.5, three reads give
    // 0, 0.5 and 1. The getter is const, hence the mutable field.
    double clockOffset() const override {
        const double o = offset;
        offset += offsetStep;
        return o;
    }
    void requestActiveCalls() override { ++activeRequests; }
    void requestQueueCalls() override { ++queueRequests; }
    void requestPresence() override { ++presenceRequests; }
    bool canPerformSIP() const override { return sip; }
    int transferMode() const override { return mode; }
    bool canPickupIncomingCallFrom(const QString& n) const override { return ringingLines.contains(n); }
    void pickupIncomingCallFrom(const QString& n) override { calls << "pickup:" + n; }
    void transferCallFrom(const QString& n, int32_t id, const QString& owner) override {
        calls << QStringLiteral("transfer:%1:%2:%3").arg(n).arg(id).arg(owner);
    }
    void divertIncomingCallFrom(const QString& n, int32_t id, const QString& owner) override {
        calls << QStringLiteral("divert:%1:%2:%3").arg(n).arg(id).arg(owner);
    }
    void switchToPhoneView() override { calls << "phoneView"; }
    // An unknown number gives a null contact, not an error.
    ContactPtr lookupNumber(const QString& n) const override {
        const auto it = contacts.find(n);
        return it == contacts.end() ? nullptr : it->second;
    }
    // Records one line with the first names in list order, such as "chat:Ann,Bob". Each contact is
    // dereferenced, so none may be null.
    void openChat(const std::vector<ContactPtr>& list) override {
        QStringList names;
        for (const auto& c : list)
            names << c->firstname;
        calls << "chat:" + names.join(',');
    }
    void openPrivateConference(const std::vector<ContactPtr>& list) override {
        QStringList names;
        for (const auto& c : list)
            names << c->firstname;
        calls << "conference:" + names.join(',');
    }
    Preferences* prefs() const override { return preferences; }
    void savePrefs() override { ++prefSaves; }
    PersistLayout* layoutStore = nullptr;
    PersistLayout* layout() const override { return layoutStore; }
    int scheme() const override { return schemeValue; }
    SwitchboardLists* switchboardLists() const override { return lists; }
    bool hasActiveAccount() const override { return true; }
    void saveSwitchboardBridges() override { ++bridgeSaves; }
    std::vector<int> storedQueues() const override { return queueIds; }
    // Replaces the whole list, and storedQueues() returns it afterwards, so a test can follow
    // expanded queues through saving and restoring.
    void saveQueues(const std::vector<int>& ids) override { queueIds = ids; }
};

// Filled by position, so the order of the fields matters to callers. The last three may be left
// out.
struct LegSpec {
    int id;
    int callid;
    int state;
    bool incoming;
    const char* owner;
    const char* other;
    int dnOther = 1;
    int rights = 0;
    int queue = -2;
};

// Copies every field of the spec into a new leg; whatever else ActiveCall holds keeps its default.
// A spec of six values gets dnOther 1, rights 0 and queue -2.
inline ActiveCallPtr makeLeg(const LegSpec& s) {
    auto l = std::make_shared<ActiveCall>();
    l->m_id = s.id;
    l->m_callid = s.callid;
    l->m_state = s.state;
    l->m_bIncoming = s.incoming;
    l->m_ownernumber = QString::fromLatin1(s.owner);
    l->m_othernumber = QString::fromLatin1(s.other);
    l->m_dnOther = s.dnOther;
    l->m_rights = s.rights;
    l->m_queue = s.queue;
    return l;
}
