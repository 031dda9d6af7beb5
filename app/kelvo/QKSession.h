// The one live connection of the application to the PBX's API: credentials and URLs, the login state
// machine, the notification stream, the request rule every request follows, and the reference count that
// keeps it alive while its channels run. A session is used once; a reconnection is a new session with a new
// number (QKConnector).
//
// Main thread only. It deletes itself once it is closing and the last reference is given back; its owner's
// slot and the hub's current-session slot are cleared then. Channels and delayed calls find it by number.
#pragma once

#include <QList>
#include <QPair>
#include <QSslCertificate>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "app/kelvo/NSVoicemail.h"
#include "app/schema/SchemaFwd.h"

namespace Kelvo::Notifications {
class VoiceMails;
class ConferenceParticipants;
class RequestUpsertScheduledConference;
class Conferences;
class WebMeetings;
class WebMeetingState;
class ResponseCallHistory;
class ResponseQueueCalls;
class ResponseMyMessages;
class ChatMessage;
}  // namespace Kelvo::Notifications
class PickedNumber;
class V15ConferenceStats;
class NSConferenceSchedule;
class V15VideoConference;

// A member the user wants in the private conference.
struct NSConferencePartner {
    int32_t m_pcmid = -1;  // -2: picked, not reported yet; 0 or more once reported
    QString m_extension;
    int32_t m_status = -1;  // ConferenceParticipantStatus as reported; -1 not yet
};

class QKHttpChannel;
class QKHttpDataChannel;
class QKListener;
class QKSessionHandlers;
class ContactPhonebookItem;

class QKSession {
public:
    using Compose = std::function<void(QKSession&, Kelvo::Notifications::GenericMessage&)>;
    // Reconnection wish of a session that ended by a login timeout: (session number, long delay).
    using LoginTimeoutHandler = std::function<void(int, bool)>;
    // The answer of a request that handles its own: null for an empty reply.
    using Answer = std::function<void(QKSession&, const Kelvo::Notifications::GenericMessage*, int)>;

    enum State { Idle = 0, LoggingIn = 1, LoggedIn = 4 };

    // -1 takes the next number of a process-wide counter starting at 1; an explicit number also makes the
    // session the hub's current one.
    explicit QKSession(int number = -1);
    virtual ~QKSession();
    QKSession(const QKSession&) = delete;
    QKSession& operator=(const QKSession&) = delete;

    // The root URL is the URL up to and including its first "/Kelvo", else the server base + "/Kelvo".
    bool createSession2(QKSession** owner, const QString& serverBase, const QString& url,
                        const QString& extension, const QString& password, const QString& accountKey);

    bool cmdLogin();
    bool cmdLogout();
    void release2(bool releasedOnPurpose);
    void shutdown();
    void disconnectOnPBXNotSupported();

    bool isLogged() const { return m_bStreamStarted; }
    bool isClosing() const { return m_bClosing; }
    int incRefCount();
    void decRefCount();
    void autodelete();

    // 1.2 s tick from the hub; runs the watchdog.
    void onTimer();
    void onSIPRegistered();
    void setResolvedRootServer(const QString& host, int port);
    static QString actionAsText(int action);

    // ---- Channel callbacks ----
    void onReleaseHttpChannel(QKHttpChannel* channel, bool closeAfter);
    void onReleaseDataChannel(QKHttpChannel* channel);
    void onReqLoginDone(const QString& hash);
    void onReqLoginTimeout(bool longDelay);
    void onReqAuthDone(const QString& sessionId, const QString& streamPass);
    void onLoginFailed(bool notSupported, const QString& message);
    void onAuthFailed();
    void onReqLogoutDone();
    void onGotData();
    void onDataConnecting() {}
    void onDataConnected();
    void onStreamStart();
    void setStreamStarted(bool started) { m_bStreamStarted = started; }
    void setStreamLost() { m_bStreamLost = true; }
    void setServerVersion(const QString& version, bool protocol110);
    void setCookie(const QString& cookie) { m_cookie = cookie; }

    // ---- Pushed data ----
    void onGotMyExtensionInfo(const Kelvo::Notifications::GenericMessage& msg, bool first);
    void onPushed(const Kelvo::Notifications::GenericMessage& msg);
    void setHandlers(QKSessionHandlers* handlers) { m_handlers = handlers; }
    QKSessionHandlers* handlers() const { return m_handlers; }

    // ---- Requests (each follows the request rule) ----
    // Refused (false, nothing sent) unless not closing, logged in and the stream has started. `name` is the
    // command's log name; the answer goes to the handlers under that name.
    bool startRequest(const QString& name, int messageId, Compose compose = {});
    bool cmdGetMyExtensionInfo();
    bool cmdGetServerTime();
    bool cmdGetSysParams();
    bool cmdGetMyRights();
    bool cmdGetExtensions();
    bool cmdGetContacts();
    bool cmdGetFolder(int folder);
    bool cmdGetCallHistory(bool forMerge);
    bool cmdGetGreetings();
    void onFirstMyExtensionComplete();
    // The request rule, then `logLine` ("requesting …", none when empty) and one command whose answer goes to
    // `answer`. The request rule: not closing, logged in and the stream started.
    bool canRequest() const { return !m_bClosing && m_nState == LoggedIn && m_bStreamStarted; }
    bool startCall(const QString& logLine, const QString& name, int messageId, Compose compose,
                   Answer answer);

    // ---- State ----
    int number() const { return m_nSession; }
    int state() const { return m_nState; }
    int refCount() const { return m_nRefCount; }
    bool streamStarted() const { return m_bStreamStarted; }
    bool gotFullInfo() const { return m_bGotFullInfo; }
    bool loginFailed() const { return m_bLoginFailed; }
    bool protocol110() const { return m_bProtocol110; }
    bool isHttps() const { return m_bHttps; }
    bool hasDataChannel() const { return m_dataChannel != nullptr; }
    const QString& error() const { return m_strError; }
    const QString& extension() const { return m_strUser; }
    const QString& password() const { return m_strPassword; }
    const QString& rootUrl() const { return m_strRootUrl; }
    const QString& serverBase() const { return m_strServerBase; }
    const QString& resolvedRoot() const { return m_strResolvedRoot; }
    const QString& cookie() const { return m_cookie; }
    const QString& accountKey() const { return m_strAccountKey; }
    const QString& clientInfo() const { return m_strClientInfo; }
    const QString& userAgent() const { return m_userAgent; }
    const QString& pbxVersion() const { return m_strPbxVersion; }
    QList<QSslCertificate> caCertificates() const;
    int dataWatchdog() const { return m_nDataWatchdog; }
    QKListener* listener() const { return m_listener.get(); }
    void setLoginTimeoutHandler(LoginTimeoutHandler handler) { m_onLoginTimeout = std::move(handler); }
    // The connector gives up waiting for this session: it ends on its own, unowned and without reconnecting.
    void detach();

    // Stream URL with both query values percent-encoded.
    QString streamUrl(const QString& sessionId, const QString& streamPass) const;

    // ---- Contact editing and rights ----
    bool cmdAddContact(const ContactPhonebookItem& contact);
    bool cmdUpdateContact(const ContactPhonebookItem& contact);
    bool cmdDeleteContact(int32_t id, bool company);
    bool canModifyCompanyBook() const { return m_bRight; }

    // ---- Voicemail, recordings and files ----
    // A voicemail update of the own-extension record (its VoiceMails container and that container's Action).
    void onGotVoicemails(const Kelvo::Notifications::VoiceMails& box, int action);
    const std::vector<NSVoicemail>& voicemails() const { return m_voicemails; }
    void getVoicemails();
    int getNewVoicemailsCount() const { return m_nNewVoicemails; }
    bool cmdSetVoicemailRead(int id);
    bool cmdSetVoicemailNew(int id);
    bool cmdDeleteVoicemail(int id);
    bool cmdSetVoicemailReadBulk(const std::vector<int>& ids);
    bool cmdSetVoicemailNewBulk(const std::vector<int>& ids);
    bool cmdDeleteVoicemailBulk(const std::vector<int>& ids);
    // A cached file is delivered at once without a request; a PBX name that is not a plain file name is
    // refused.
    bool cmdGetVoicemailFile(int recordId, const QString& fileName, int soundId);
    bool cmdGetRecordingFile(const QString& fileName, int soundId);
    bool cmdPlayVoicemailFile(int id);
    bool cmdPlayRecordFile(const QString& fileName);
    bool cmdDeleteFile(int folder, const QString& fileName);
    bool cmdDownloadUpdate();
    void setHasUpdates(const QString& updateFile) { m_strUpdateFile = updateFile; }
    // The cache path of a PBX file name, or empty when the name could leave the Recordings folder.
    static QString pathForRecordingsFile(const QString& fileName);
    static void onGotVoicemailFile(const QString& path, int soundId);
    static void onGotRecordingFile(const QString& path, int soundId);

    // ---- Private conference ----
    // From each extension list: the last conference extension (empty: none) and the private number.
    void setConferenceExtension(const QString& conferenceExtension);
    const QString& getPrivateConferenceNumber() const { return m_strPrivateConferenceNumber; }
    const QString& getConferenceExtension() const { return m_strConferenceExtension; }
    bool cmdAddConferencePartner(const QString& number, const QString& pin);
    bool cmdDropConferencePartner(const QString& member, const QString& pin);
    bool cmdMuteConferencePartner(const QString& member, const QString& pin, bool mute);
    bool cmdHoldConferencePartner(const QString& member, bool hold);
    void addConferencePartner2(const PickedNumber* pick);
    void startConference();
    void endPrivateConference();
    std::shared_ptr<V15ConferenceStats> getPrivateConference() const;
    bool hasPrivateConference() const { return !m_conferencePartners.empty(); }
    int getConferencePartnersCount() const { return int(m_conferencePartners.size()); }
    const std::vector<std::shared_ptr<NSConferencePartner>>& conferencePartners() const {
        return m_conferencePartners;
    }
    void setConferencePartners(std::vector<std::shared_ptr<NSConferencePartner>> partners);
    bool isNumberInPrivateConference(const QString& number) const;
    bool iamInActiveConference() const;
    void onGotConferenceInfo(const Kelvo::Notifications::ConferenceParticipants& report, int count);
    void updatePrivateConferenceParticipants(const Kelvo::Notifications::ConferenceParticipants& report,
                                             int count);
    const std::vector<std::shared_ptr<V15ConferenceStats>>& conferences() const { return m_conferences; }

    // ---- Scheduled conferences and web meetings ----
    bool cmdCreateScheduleConferenceTemplate();
    bool cmdCreateScheduledConference(const NSConferenceSchedule& schedule);
    // Refused without a PIN: the PBX finds the conference by its PIN alone.
    bool cmdDeleteScheduledConference(int32_t scheduleId, const QString& pin);
    bool cmdGetScheduledConference(int32_t scheduleId, const QString& pin);
    bool cmdGetWebMeetings();
    bool cmdDeleteWebMeeting(int32_t id);
    bool cmdUpdateWebMeeting(const V15VideoConference& meeting);
    void onGotScheduleConferenceTemplate(const Kelvo::Notifications::RequestUpsertScheduledConference& msg);
    void onGotScheduledConferenceInfo(const Kelvo::Notifications::RequestUpsertScheduledConference& msg);
    void onGotScheduledConferences(const Kelvo::Notifications::Conferences& list, int action);
    void onGotWebMeetings(const Kelvo::Notifications::WebMeetings& list);
    static void fillV15WebMeeting(V15VideoConference& meeting,
                                  const Kelvo::Notifications::WebMeetingState& state);
    bool isWebMeetingPresent(int32_t id) const;
    bool isConferenceScheduled(const QString& name) const;
    void refillScheduledConferences();

    // ---- Call history and queue-call history ----
    // The next request cookie (process-wide); the newest one is the only one whose conversion goes on.
    static int32_t createCallHistoryCookie();
    bool cmdGetAbandonedQueueCalls(int32_t cookie, bool forMerge);
    bool cmdDeleteCallHistory(bool all, const std::vector<int32_t>& ids);
    bool cmdResetMissedCalls();
    bool cmdSetQueueCallData(int32_t id, int status, const QString& queueNumber);
    // Converts an answer on the history worker; the batches reach the recents tab on the main thread.
    void onGotCallHistory(std::shared_ptr<const Kelvo::Notifications::ResponseCallHistory> answer,
                          int32_t cookie, bool forMerge);
    void onGotQueueCallHistory(std::shared_ptr<const Kelvo::Notifications::ResponseQueueCalls> answer,
                               int32_t cookie, bool forMerge);
    // The session's number lookup: conference pseudo-contacts, else the contacts store.
    std::shared_ptr<ContactPhonebookItem> lookupNumber(const QString& number, bool noCache) const;

    // ---- Chat ----
    // Set from the own-extension record's rights; chat requests are refused without it.
    void setChatAllowed(bool allowed) { m_bChatAllowed = allowed; }
    // The first full fetch of a session waits 2–15 s while the chats tab does not exist; tests fix the delay.
    static void setChatDelayForTests(int seconds);
    bool cmdGetChatMessages2(const QString& party, const QString& bridge, bool newOnly);
    bool cmdSendChatMsg(const QString& text, const QList<QPair<QString, QString>>& recipients);
    bool cmdSetChatReceived(const std::vector<int32_t>& ids, const QString& party);
    bool cmdDeleteChat(const QString& party);
    void delayedGetChatMessages();
    void onGotChatMessages(const Kelvo::Notifications::ResponseMyMessages& list, bool byRequest,
                           bool allParties);

    // ---- Greetings and the welcome e-mail ----
    bool cmdPlayGreeting(const QString& fileName);
    bool cmdSetGreeting(const QString& fileName, int kind);
    bool cmdRecordGreeting(const QString& fileName, int kind);
    bool cmdUploadGreeting(const QString& fileName, const QByteArray& data, int kind);
    bool cmdRequestWelcomeEmail(bool tellMainView);
    // The greetings folder is listed again while the greetings window is open.
    void qkGetGreetings();

private:
    void onGotMyRights(const Kelvo::Notifications::GenericMessage* answer, int messageId);

    void notifyListener(void (QKListener::*callback)(int));
    void giveBack();
    void deleteSelf();

    QString m_strUser;
    QString m_strPassword;
    QString m_strServerBase;
    QString m_strRootUrl;
    QString m_strResolvedRoot;
    QString m_strClientInfo;
    QString m_userAgent;
    QString m_cookie;
    QString m_strSessionId;
    QString m_strIntercomDialCode;
    QString m_strVmailDialCode;
    QString m_strWebMeetingUri;
    QString m_strEmail;
    QString m_strMobile;
    int m_nState = Idle;
    bool m_bHttps = false;
    int m_nDataWatchdog = -1;
    int m_nTick = 0;
    bool m_bStreamStarted = false;
    bool m_bStreamLost = false;
    bool m_bQueueLoggedIn = false;
    QString m_strPbxVersion;
    bool m_bUpdateCheckStarted = false;
    bool m_bDataConnected = false;
    bool m_bLoginFailed = false;
    QString m_strError;
    QString m_strAccountKey;
    int m_nSession = 0;
    QKSession** m_ppOwner = nullptr;
    int m_nRefCount = 0;
    bool m_bClosing = false;
    bool m_bLoginTimeout = false;
    bool m_bLongReconnectDelay = true;
    bool m_bReleasedOnPurpose = false;
    std::unique_ptr<QKListener> m_listener;
    int m_myGroupId = 0;
    QKHttpDataChannel* m_dataChannel = nullptr;
    bool m_bAbandonedCountWanted = true;
    bool m_bGotFullInfo = false;
    bool m_bProtocol110 = false;
    QKSessionHandlers* m_handlers = nullptr;
    LoginTimeoutHandler m_onLoginTimeout;
    bool m_bRight = false;  // may modify the company phonebook
    std::vector<NSVoicemail> m_voicemails;
    int m_nNewVoicemails = 0;
    QString m_strUpdateFile;
    bool m_bChatAllowed = true;
    bool m_bFirstChatFetch = false;
    bool m_bChatFetchPending = false;
    QString m_strConferenceExtension;
    QString m_strPrivateConferenceNumber;
    std::vector<std::shared_ptr<NSConferencePartner>> m_conferencePartners;
    std::vector<std::shared_ptr<V15ConferenceStats>> m_conferences;
};
