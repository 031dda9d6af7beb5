// The windows' session adapter over the API client's current QKSession (QKHub). Stateless: it looks the
// session up at each call, so it never outlives one. Main thread only.
#pragma once

#include "app/windows/WindowsSession.h"

class QKSession;

class QKWindowsSession : public WindowsSession {
public:
    // The current session when it is logged in, else null.
    static QKSession* current();
    // Installs a provider that answers this adapter while a session is logged in.
    static void install();

    QString extension() const override;
    QString mobile() const override;
    bool canModifyCompanyBook() const override;
    bool hasUpdates() const override;
    bool cmdDownloadUpdate() override;
    bool cmdAddContact(const ContactPhonebookItem& contact) override;
    bool cmdUpdateContact(const ContactPhonebookItem& contact) override;
    bool cmdDeleteContact(int id, bool company) override;
    bool cmdGetGreetings() override;
    bool cmdSetGreeting(const QString& fileName, int kind) override;
    bool cmdPlayGreeting(const QString& fileName) override;
    bool cmdRecordGreeting(const QString& fileName, int kind) override;
    bool cmdUploadGreeting(const QString& fileName, const QByteArray& data, int kind) override;
    ContactPtr lookupEmail(const QString& address) const override;
    ContactPtr lookupNumber(const QString& number) const override;
    QString webMeetingUri() const override;
    qint64 clockOffsetSeconds() const override;
    void getWebBridges() override;
    bool cmdCreateScheduledConference(const NSConferenceSchedule& schedule) override;
    bool cmdUpdateWebMeeting(const V15VideoConference& meeting) override;
    bool cmdAddConferencePartner(const QString& number, const QString& pin) override;
    void addConferencePartner2(const PickedNumber& pick) override;
    void startConference() override;
    bool isWebMeetingPresent(int id) const override;
    bool cmdUpdateFwProfile(const std::shared_ptr<FwProfile>& profile) override;
    bool cmdSetProfileOverride(int profileId, int minutes) override;
    bool overrideActive() const override;
    int overrideProfileId() const override;
    int overrideMinutes() const override;
    std::vector<std::shared_ptr<const SysExtension>> getExtensions() const override;
    std::vector<std::shared_ptr<const SysExtension>> getSysExtensions() const override;
    bool getIdleParams(int* profileType, int* minutes) const override;
    bool idleSetUse(bool use) override;
    bool idleSetProfile(int type) override;
    bool idleSetTimeout(int minutes) override;
};
