// What the configuration and scheduling windows ask of the current API session: the user's own numbers and
// rights, and the requests they send. The windows never hold a session: they ask `windowsSession()` at each
// use, which answers null when no session is logged in. The application installs the adapter over the
// current QKSession (QKWindowsSession); tests install a recording fake. Main thread only.
#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

#include "app/model/ModelServices.h"

class ContactPhonebookItem;
class FwProfile;
struct SysExtension;
class NSConferenceSchedule;
class V15VideoConference;
class PickedNumber;

class WindowsSession {
public:
    virtual ~WindowsSession() = default;

    virtual QString extension() const = 0;
    virtual QString mobile() const = 0;
    virtual bool canModifyCompanyBook() const = 0;
    // The PBX offers a newer client.
    virtual bool hasUpdates() const = 0;
    // Starts the download of the offered client into the Updates folder (once per session).
    virtual bool cmdDownloadUpdate() = 0;

    // Contact editor (request 120); the answer reaches the editor in its slot.
    virtual bool cmdAddContact(const ContactPhonebookItem& contact) = 0;
    virtual bool cmdUpdateContact(const ContactPhonebookItem& contact) = 0;
    virtual bool cmdDeleteContact(int id, bool company) = 0;

    // Greetings (141 to 144, 113).
    virtual bool cmdGetGreetings() = 0;
    virtual bool cmdSetGreeting(const QString& fileName, int kind) = 0;
    virtual bool cmdPlayGreeting(const QString& fileName) = 0;
    virtual bool cmdRecordGreeting(const QString& fileName, int kind) = 0;
    virtual bool cmdUploadGreeting(const QString& fileName, const QByteArray& data, int kind) = 0;

    // Conference window.
    virtual ContactPtr lookupEmail(const QString& address) const = 0;
    virtual ContactPtr lookupNumber(const QString& number) const = 0;
    virtual QString webMeetingUri() const = 0;
    virtual qint64 clockOffsetSeconds() const = 0;
    virtual void getWebBridges() = 0;
    virtual bool cmdCreateScheduledConference(const NSConferenceSchedule& schedule) = 0;
    virtual bool cmdUpdateWebMeeting(const V15VideoConference& meeting) = 0;
    virtual bool cmdAddConferencePartner(const QString& number, const QString& pin) = 0;
    virtual void addConferencePartner2(const PickedNumber& pick) = 0;
    virtual void startConference() = 0;
    virtual bool isWebMeetingPresent(int id) const = 0;

    // Forwarding rules.
    virtual bool cmdUpdateFwProfile(const std::shared_ptr<FwProfile>& profile) = 0;
    virtual bool cmdSetProfileOverride(int profileId, int minutes) = 0;
    virtual bool overrideActive() const = 0;
    virtual int overrideProfileId() const = 0;
    virtual int overrideMinutes() const = 0;
    virtual std::vector<std::shared_ptr<const SysExtension>> getExtensions() const = 0;
    virtual std::vector<std::shared_ptr<const SysExtension>> getSysExtensions() const = 0;

    // Preferences' idle section. getIdleParams answers the use flag and fills profile type and minutes.
    virtual bool getIdleParams(int* profileType, int* minutes) const = 0;
    virtual bool idleSetUse(bool use) = 0;
    virtual bool idleSetProfile(int type) = 0;
    virtual bool idleSetTimeout(int minutes) = 0;
};

// The logged-in session, or null.
WindowsSession* windowsSession();
// Tests and the application replace the provider; an empty function restores "no session".
void setWindowsSessionProvider(std::function<WindowsSession*()> provider);
// Whether a provider is set (the program's assembly checks it).
bool hasWindowsSessionProvider();
