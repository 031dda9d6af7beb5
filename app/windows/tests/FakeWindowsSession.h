// A recording WindowsSession for the windows' tests: settable numbers and rights, and one line per request
// ("name arg1 arg2 ...") in `calls`. Installs itself as the logged-in session while alive.
#pragma once

#include <QStringList>
#include <map>
#include <set>

#include "app/kelvo/SysExtension.h"
#include "app/model/ContactPhonebookItem.h"
#include "app/model/FwProfile.h"
#include "app/model/NSConferenceSchedule.h"
#include "app/model/PickedNumber.h"
#include "app/model/V15VideoConference.h"
#include "app/windows/WindowsSession.h"

// Queries answer straight from the public fields, so a test changes what the windows see by
// assigning a field. Commands only record: none of them alters an answer field, so overrideId
// stays as set after cmdSetProfileOverride. Arguments too large for a line in `calls` are kept as
// copies in the sent and last members.
class FakeWindowsSession : public WindowsSession {
public:
    FakeWindowsSession() {
        // The lambda reads `logged` each time it is asked, so clearing that flag logs the windows
        // out without destroying the fake.
        setWindowsSessionProvider([this]() -> WindowsSession* { return logged ? this : nullptr; });
    }
    // The provider holds a raw `this`; left installed, it would hand out a destroyed session.
    ~FakeWindowsSession() override { setWindowsSessionProvider({}); }

    bool logged = true;
    QString ext = QStringLiteral("100");
    QString mob;
    bool companyRight = false;
    bool updates = false;
    QString wmUri;
    qint64 offset = 0;
    // Keys must be lower case, because lookupEmail lowers the address it is asked for before
    // searching. A key such as "Ann@x" would not be found.
    std::map<QString, ContactPtr> emails;
    // Matched exactly as given: no case folding and no clean-up of the number.
    std::map<QString, ContactPtr> numbers;
    std::set<int> webMeetings;
    QStringList calls;
    // Filled by both add and update; the matching line in `calls` tells which it was.
    std::vector<ContactPhonebookItem> sentContacts;
    std::shared_ptr<NSConferenceSchedule> lastSchedule;
    // Null until the first request. Each request makes a new object, so a pointer kept by a test
    // still shows the earlier one.
    std::shared_ptr<V15VideoConference> lastMeeting;
    QByteArray lastUpload;
    bool overrideOn = false;
    bool idleUse = true;
    int idleProfile = 3;
    int idleMinutes = 10;
    int overrideId = -1;
    int overrideMins = 0;
    std::vector<std::shared_ptr<const SysExtension>> extensions, sysExtensions;
    std::vector<FwProfile> sentProfiles;  // copies as sent

    QString extension() const override { return ext; }
    QString mobile() const override { return mob; }
    bool canModifyCompanyBook() const override { return companyRight; }
    bool hasUpdates() const override { return updates; }
    bool cmdDownloadUpdate() override {
        calls << QStringLiteral("download");
        return true;
    }
    bool cmdAddContact(const ContactPhonebookItem& c) override {
        sentContacts.push_back(c);
        calls << QStringLiteral("add %1").arg(c.contactid);
        return true;
    }
    bool cmdUpdateContact(const ContactPhonebookItem& c) override {
        sentContacts.push_back(c);
        // Records kelvoid, whereas cmdAddContact records contactid, so the numbers in the two
        // lines are not the same field.
        calls << QStringLiteral("update %1").arg(c.kelvoid);
        return true;
    }
    // The request is recorded even when it fails: an id of 0 or below returns false, which lets a
    // test take the failure path. The flag prints as a digit, so deleting company contact 5 gives
    // "delete 5 1".
    bool cmdDeleteContact(int id, bool company) override {
        calls << QStringLiteral("delete %1 %2").arg(id).arg(company);
        return id > 0;
    }
    bool cmdGetGreetings() override {
        calls << QStringLiteral("getGreetings");
        return true;
    }
    bool cmdSetGreeting(const QString& name, int kind) override {
        // The brackets keep an empty name visible: clearing kind 2 reads "set 2 []".
        calls << QStringLiteral("set %1 [%2]").arg(kind).arg(name);
        return true;
    }
    bool cmdPlayGreeting(const QString& name) override {
        calls << QStringLiteral("play %1").arg(name);
        return true;
    }
    bool cmdRecordGreeting(const QString& name, int kind) override {
        calls << QStringLiteral("record %1 %2").arg(kind).arg(name);
        return true;
    }
    // The line carries only the byte count, as in "upload 1 new.wav 2097152"; the bytes themselves
    // are in lastUpload.
    bool cmdUploadGreeting(const QString& name, const QByteArray& data, int kind) override {
        lastUpload = data;
        calls << QStringLiteral("upload %1 %2 %3").arg(kind).arg(name).arg(data.size());
        return true;
    }
    ContactPtr lookupEmail(const QString& address) const override {
        auto it = emails.find(address.toLower());
        return it == emails.end() ? nullptr : it->second;
    }
    ContactPtr lookupNumber(const QString& number) const override {
        auto it = numbers.find(number);
        return it == numbers.end() ? nullptr : it->second;
    }
    QString webMeetingUri() const override { return wmUri; }
    qint64 clockOffsetSeconds() const override { return offset; }
    void getWebBridges() override { calls << QStringLiteral("getWebBridges"); }
    bool cmdCreateScheduledConference(const NSConferenceSchedule& s) override {
        lastSchedule = std::make_shared<NSConferenceSchedule>(s);
        calls << QStringLiteral("schedule");
        return true;
    }
    bool cmdUpdateWebMeeting(const V15VideoConference& m) override {
        lastMeeting = std::make_shared<V15VideoConference>(m);
        calls << QStringLiteral("meeting");
        return true;
    }
    bool cmdAddConferencePartner(const QString& number, const QString& pin) override {
        calls << QStringLiteral("partner %1 %2").arg(number, pin);
        return true;
    }
    void addConferencePartner2(const PickedNumber& pick) override {
        calls << QStringLiteral("partner2 %1").arg(pick.number);
    }
    void startConference() override { calls << QStringLiteral("startConference"); }
    bool isWebMeetingPresent(int id) const override { return webMeetings.count(id) > 0; }
    bool cmdUpdateFwProfile(const std::shared_ptr<FwProfile>& profile) override;
    bool cmdSetProfileOverride(int profileId, int minutes) override {
        calls << QStringLiteral("override %1 %2").arg(profileId).arg(minutes);
        return true;
    }
    bool overrideActive() const override { return overrideOn; }
    int overrideProfileId() const override { return overrideId; }
    int overrideMinutes() const override { return overrideMins; }
    std::vector<std::shared_ptr<const SysExtension>> getExtensions() const override { return extensions; }
    std::vector<std::shared_ptr<const SysExtension>> getSysExtensions() const override {
        return sysExtensions;
    }
    // Both pointers must be valid, since they are written unconditionally. The result is the use
    // flag, not success, so the two values are filled in even when it is false.
    bool getIdleParams(int* profileType, int* minutes) const override {
        *profileType = idleProfile;
        *minutes = idleMinutes;
        return idleUse;
    }
    bool idleSetUse(bool use) override {
        calls << QStringLiteral("idleUse %1").arg(use);
        return true;
    }
    bool idleSetProfile(int type) override {
        calls << QStringLiteral("idleProfile %1").arg(type);
        return true;
    }
    bool idleSetTimeout(int minutes) override {
        calls << QStringLiteral("idleTimeout %1").arg(minutes);
        return true;
    }
};

// Defined outside the class in a header, so it needs `inline` to let several test sources include
// it without duplicate definitions.
inline bool FakeWindowsSession::cmdUpdateFwProfile(const std::shared_ptr<FwProfile>& profile) {
    // Dereferences the pointer, so the profile must not be null. The copy keeps the profile's own
    // fields as they were at this request, even if the window edits the object afterwards.
    sentProfiles.push_back(*profile);
    calls << QStringLiteral("fw %1").arg(profile->m_id);
    return true;
}
