// The tabs' session over the application's current QKSession (found through the session's hub each time, so
// a closed session is never reached). Main thread only.
#pragma once

#include "app/tabs/TabDeps.h"

// A forward declaration is enough, since only a pointer appears here; users of this header do not
// pull in the session's own header.
class QKSession;

// Has no data members, so an instance stays usable while sessions come and go. A new forwarding
// method has to test session() for null before using it.
class QKTabSession : public ITabSession {
public:
    // True as soon as there is a session, even one that is not logged in; isLogged() is the
    // stricter test.
    bool exists() const override { return session() != nullptr; }
    bool isLogged() const override;
    QString extension() const override;
    void getContacts2(bool changed) override;
    void getBridges() override;
    bool cmdCallPickup(int32_t legId) override;
    ContactPtr lookupNumber(const QString& number) const override;
    WorkerLookup workerLookup() const override;
    bool cmdGetCallHistory(bool forMerge) override;
    bool cmdDeleteCallHistory(bool all, const std::vector<int32_t>& ids) override;
    bool cmdSetQueueCallData(int32_t id, int status, const QString& queueNumber) override;
    void getVoicemails() override;
    bool cmdGetVoicemailFile(int folder, const QString& name, int soundId) override;
    bool cmdSetVoicemailRead(int id) override;
    bool cmdSetVoicemailNewBulk(const std::vector<int>& ids) override;
    bool cmdSetVoicemailReadBulk(const std::vector<int>& ids) override;
    bool cmdDeleteVoicemailBulk(const std::vector<int>& ids) override;
    bool cmdPlayVoicemailFile(int id) override;
    bool cmdGetFolder(int folder) override;
    bool cmdGetRecordingFile(const QString& name, int soundId) override;
    bool cmdPlayRecordFile(const QString& name) override;
    bool cmdDeleteFile(int folder, const QString& name) override;
    void refillScheduledConferences() override;
    bool cmdGetWebMeetings() override;
    bool cmdCreateScheduleConferenceTemplate() override;
    bool cmdMuteConferencePartner(const QString& id, const QString& pin, bool mute) override;
    bool cmdDropConferencePartner(const QString& id, const QString& pin) override;
    bool cmdAddConferencePartner(const QString& number, const QString& pin) override;
    // Returns a new list on each call, empty without a session.
    std::vector<WebclientLinkItem> webclientLinks() const override;

private:
    // May return null. It is const yet hands out a mutable session, which lets the const queries
    // call the session's non-const methods.
    QKSession* session() const;
};
