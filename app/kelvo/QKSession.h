// The one live connection of the application to the PBX's API: credentials and URLs, the login state
// machine, the notification stream, the request rule every request follows, and the reference count that
// keeps it alive while its channels run. A session is used once; a reconnection is a new session with a new
// number (QKConnector).
//
// Main thread only. It deletes itself once it is closing and the last reference is given back; its owner's
// slot and the hub's current-session slot are cleared then. Channels and delayed calls find it by number.
#pragma once

#include <QDateTime>
#include <QList>
#include <QPair>
#include <QSslCertificate>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/kelvo/NSVoicemail.h"
#include "app/kelvo/QKCommandFailure.h"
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
class ContactsMap;
class BridgesMap;
class NSBridge;
class ContactPhonebookItem;
class PresenceItem;
struct SearchMatch;
struct SysExtension;
class QKDirectory;
class FwProfile;
struct ActiveCall;
struct Queue;
struct WebclientLink {
    QString m_link;
    int32_t m_tag = 0;  // 1 the meeting list, 2 the editor of a new meeting
};
namespace Kelvo::Notifications {
class Queues;
class Parkings;
class IVRs;
class ForwardingProfiles;
class ResponseSystemParameters;
class Groups;
class ResponseExtensionsChanged;
class ResponseLookup;
class ResponseGetExtensions;
class ResponsePhonebookChanged;
}  // namespace Kelvo::Notifications

namespace kelvo {
struct PreparedPhonebook;
}

class QKSession {
public:
    using Compose = std::function<void(QKSession&, Kelvo::Notifications::GenericMessage&)>;
    // What the session itself does with a request's answer (before the handlers see it).
    using Answer = std::function<void(QKSession&, const Kelvo::Notifications::GenericMessage&, int)>;
    // Reconnection wish of a session that ended by a login timeout: (session number, long delay).
    using LoginTimeoutHandler = std::function<void(int, bool)>;
    // The answer of a call that handles its own: null for an empty reply.
    using CallAnswer = std::function<void(QKSession&, const Kelvo::Notifications::GenericMessage*, int)>;
    // A command that ended without a usable answer, and why.
    using Failed = std::function<void(const QKCommandFailure&)>;
    // Work on an answer that needs no session (turning it into records), done off the main thread when the
    // answer is large; its result reaches a PreparedAnswer with the answer.
    using Prepare = std::function<std::shared_ptr<void>(const Kelvo::Notifications::GenericMessage&)>;
    using PreparedAnswer = std::function<void(QKSession&, const Kelvo::Notifications::GenericMessage&, int,
                                              const std::shared_ptr<void>&)>;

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
    // The same for the start where the API comes first: the session also becomes the hub's current one and
    // keeps the connection mode (0 stays 0, others are stored plus one); the flag is not read.
    bool createSession(QKSession** owner, const QString& serverBase, const QString& url,
                       const QString& extension, const QString& password, const QString& accountKey,
                       bool unused, int connMode);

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
    // The PBX refused the password, or we refused its certificate: no retry can mend either, so the session
    // ends without asking for a reconnection and tells its connector why.
    void onAuthFailed();
    void onTrustRefused(const QString& detail, const QSslCertificate& presented);
    // A command's connection met a certificate we do not trust after the login: refused as at the login, and
    // the session ends at once, without the logout (one more handshake, and the cookie, for that server).
    void onCommandTrustRefused(const QString& detail, const QSslCertificate& presented);
    void onReqLogoutDone();
    void onGotData();
    void onDataConnecting() {}
    void onDataConnected();
    void onStreamStart();
    void setStreamStarted(bool started);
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
    bool startRequest(const QString& name, int messageId, Compose compose = {}, Answer answer = {});
    bool startRequest(const QString& name, int messageId, Compose compose, Prepare prepare,
                      PreparedAnswer answer);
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
    // `failed`, when given, is told when the command got no usable answer (the hub is told as for every
    // command).
    bool startCall(const QString& logLine, const QString& name, int messageId, Compose compose,
                   CallAnswer answer, Failed failed = {});
    // An acknowledgement (207) whose Success is false, as a refusal with the PBX's text; else nothing.
    static std::optional<QKCommandFailure> refusalOf(const Kelvo::Notifications::GenericMessage& answer,
                                                     int messageId);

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
    int connMode() const { return m_nConnMode; }
    const QString& clientInfo() const { return m_strClientInfo; }
    const QString& userAgent() const { return m_userAgent; }
    const QString& pbxVersion() const { return m_strPbxVersion; }
    QList<QSslCertificate> caCertificates() const;
    int dataWatchdog() const { return m_nDataWatchdog; }
    QKListener* listener() const { return m_listener.get(); }
    void setLoginTimeoutHandler(LoginTimeoutHandler handler) { m_onLoginTimeout = std::move(handler); }
    // What the connector hears besides the reconnection wish: the stream started (a login went through), and
    // the session ended on a refusal (the reason as the user reads it).
    struct ConnectorHooks {
        std::function<void(int)> loggedIn;
        std::function<void(int, const QString&)> refused;
    };
    void setConnectorHooks(ConnectorHooks hooks) { m_hooks = std::move(hooks); }
    // The connector gives up waiting for this session: it ends on its own, unowned and without reconnecting.
    void detach();

    // Stream URL with both query values percent-encoded.
    QString streamUrl(const QString& sessionId, const QString& streamPass) const;

    // ---- Phonebook, extension lists and lookups (QKSessionPhonebook.cpp) ----
    // The session's contacts store and bridges map; both live as long as the session.
    ContactsMap& contactsMap() const;
    BridgesMap& bridgesMap() const;
    // Re-fetches the phonebook 5 s after the last call; false (and nothing armed) unless logged in.
    bool cmdTriggerGetContacts();
    // A phonebook answer into the store: turned into records (kelvo::preparePhonebook), then applied. The
    // request does the first half off the main thread for a large answer and calls applyPhonebook.
    void onGotContacts(const Kelvo::Notifications::ResponseLookup& result, int count);
    void applyPhonebook(kelvo::PreparedPhonebook& prepared, int count);
    // nullptr for any answer that is not a non-empty extension list.
    void onGotExtensions(const Kelvo::Notifications::ResponseGetExtensions* result, int count);
    void onGotPhonebookChanged(const Kelvo::Notifications::ResponsePhonebookChanged& event);
    // Tells the contacts views of a change; with `contactsChanged` also the lists that re-match numbers.
    void getContacts2(bool contactsChanged);
    // The local bridge's follow-up after new contacts (QKSessionPresence.cpp).
    void notifyPostLocalBridge();
    std::vector<std::shared_ptr<const SysExtension>> getSysExtensions() const;
    std::vector<std::shared_ptr<const SysExtension>> getExtensions() const;
    std::shared_ptr<const SysExtension> getSysExtensionInfo(const QString& number, bool firstIfNone) const;
    std::shared_ptr<const SysExtension> getSysExtensionForFwView(const QString& number, bool asVoicemail,
                                                                 bool firstIfNone) const;
    QString conferenceExtension() const;      // null when the PBX listed no conference extension
    QString privateConferenceNumber() const;  // "{conference}**{own extension}", null without one
    // Lookups; null at once while the session is closing. Safe from background threads.
    std::shared_ptr<ContactPhonebookItem> lookupBridgeFormattedNumber(const QString& text) const;
    std::shared_ptr<ContactPhonebookItem> lookupLocalExtension(const QString& extension) const;
    std::shared_ptr<ContactPhonebookItem> lookupNumberById(int32_t id, const NSBridge* bridge,
                                                           bool bDelete) const;
    std::shared_ptr<ContactPhonebookItem> lookupContactForRefresh(
        const std::shared_ptr<ContactPhonebookItem>& contact) const;
    std::shared_ptr<NSBridge> lookupBridge(const QString& vex) const;
    std::shared_ptr<NSBridge> lookupBridgeForNumber(const QString& number) const;
    std::shared_ptr<ContactPhonebookItem> lookupExtension(const QString& text) const;
    std::shared_ptr<PresenceItem> lookupPresenceItem(
        const std::shared_ptr<ContactPhonebookItem>& contact) const;
    std::shared_ptr<ContactPhonebookItem> lookupEmail(const QString& address) const;
    void lookupGetSearchMatches(std::vector<SearchMatch>& list, const QString& text) const;
    QKDirectory& directory() const { return *m_directory; }
    // The same, shared: worker threads keep it while they read it, whatever becomes of the session.
    std::shared_ptr<QKDirectory> sharedDirectory() const { return m_directory; }
    // ---- Bridges and presence (QKSessionPresence.cpp) ----
    void onGotBridge(const Kelvo::Notifications::Groups& record);
    void fillBridge(const Kelvo::Notifications::Groups& record, const std::shared_ptr<NSBridge>& bridge);
    void updateBridge(const Kelvo::Notifications::Groups& record, const std::shared_ptr<NSBridge>& bridge);
    void getBridges();
    void getWebBridges();
    void getPresence(bool force);
    void getWebclientLinks(std::vector<WebclientLink>& links) const;
    void onGotExtensionChanged(const Kelvo::Notifications::ResponseExtensionsChanged& event);
    // The busy-lamp text: to the busy-lamp panel 0.1 s later, while it is open and the session lives.
    void onGotBLFs(const QString& text);
    int myGroupId() const { return m_myGroupId; }

    // ---- Call legs (QKSessionCalls.cpp) ----
    void onGotMyLocalConnections(const Kelvo::Notifications::LocalConnections& record);
    QString getLocalConnectionTagQor(int32_t legId) const;
    // Legs of others; answers the counted legs not ringing, `waiting` gets the ringing ones.
    int onGotLocalConnections(const std::shared_ptr<PresenceItem>& item,
                              const Kelvo::Notifications::LocalConnections& record, int32_t queue,
                              int32_t agent, int* waiting = nullptr);
    // A group of the local bridge is gone: its members' legs go with it.
    void onLocalGroupDeleted(const std::shared_ptr<NSBridge>& bridge, int32_t groupId);
    QString getParsedActiveCallNumber(const QString& callerId, const QString& dn, QString* name) const;
    bool isActiveCallBargedIn(int32_t callId) const;
    void getActiveCallsByCallid(int32_t callId, std::vector<std::shared_ptr<ActiveCall>>& list) const;
    bool getActiveCallsForPresenceItem(const PresenceItem& item,
                                       std::vector<std::shared_ptr<ActiveCall>>& list) const;
    const std::vector<std::shared_ptr<ActiveCall>>& activeCalls() const;
    void getActiveCalls(bool force);
    void getQueueCalls(bool force);
    void setHasUpdates(bool has, const QString& file);
    bool hasUpdates() const;

    // ---- Own extension, profiles, system parameters (QKSessionProfiles.cpp) ----
    // Applies a MyExtensionInfo record (before the handlers see it).
    void applyMyExtensionInfo(const Kelvo::Notifications::MyExtensionInfo& info);
    void onGotProfileList(const Kelvo::Notifications::ForwardingProfiles& list, int count);
    void processCurrentProfileOverride(const Kelvo::Notifications::MyExtensionInfo& info);
    void onGotSystemParams(const Kelvo::Notifications::ResponseSystemParameters& params);
    const QString& mobile() const { return m_strMobile; }
    const QString& mail() const { return m_strEmail; }
    bool queueLoggedIn() const { return m_bQueueLoggedIn; }
    const QString& vmailDialCode() const { return m_strVmailDialCode; }
    const QString& intercomDialCode() const { return m_strIntercomDialCode; }
    const QString& webMeetingUri() const { return m_strWebMeetingUri; }
    QString fullName() const;
    bool chatAllowed() const;
    bool gotCurrentProfile() const;
    bool overrideActive() const;
    int32_t overrideProfileId() const;
    int32_t overrideMinutes() const;
    QDateTime overrideExpiry() const;
    QString quickMeetingLink() const;
    QString quickMeetingOpenLink() const;
    bool allowControlOwnRecordings() const;

    // ---- Status and forwarding-profile requests (QKSessionStatus.cpp) ----
    bool cmdSetFwProfile(const std::shared_ptr<FwProfile>& profile);
    bool cmdSetFwProfile(const std::shared_ptr<FwProfile>& profile, const QString& message, bool isOverride);
    // A negative id ends the override.
    bool cmdSetProfileOverride(int32_t profileId, int32_t minutes);
    bool cmdUpdateFwProfile(const std::shared_ptr<FwProfile>& profile);
    bool cmdSetQueueLoggedIn(bool loggedIn);
    // Do not disturb on or off (ChangeDND); like the other status requests, the PBX reports the result.
    bool cmdChangeDND(bool dnd);
    // The check mark of a queue menu item: with `forLoggedIn`, on while logged in; else on while logged out.
    bool menuQueueState(bool forLoggedIn) const { return forLoggedIn == m_bQueueLoggedIn; }
    bool idleSetUse(bool use);
    bool idleSetProfile(int profileType);
    bool idleSetTimeout(int minutes);
    int getIdleTimeout() const;
    bool getIdleParams(int* profileType, int* timeout) const;

    // ---- Queues, parkings and IVRs (QKSessionQueues.cpp) ----
    void onGotQueuesInfo(const Kelvo::Notifications::Queues& record);
    void onGotParkingsInfo(const Kelvo::Notifications::Parkings& record);
    void onGotIVRsInfo(const Kelvo::Notifications::IVRs& record);
    bool cmdSetQueueStatus(int32_t queueId, int32_t agentId, bool loggedIn, const QString& op);
    // Appends the legs waiting in or served by this queue; `slaBreach` tells whether any of them breaches.
    void copyQueueCallsForQueue(int32_t queueId, std::vector<std::shared_ptr<ActiveCall>>& list,
                                bool* slaBreach) const;
    const std::vector<std::shared_ptr<Queue>>& queues() const;
    int32_t abandonedCount() const;
    bool abandonedCountWanted() const { return m_bAbandonedCountWanted; }

    // ---- Call control and recording (QKSessionCallControl.cpp) ----
    bool cmdCallPickup(int32_t legId);
    bool cmdCallDrop(int32_t legId, const QString& op, bool fromActiveCalls);
    // bargeType: 1 barge in, 2 whisper, 3 listen.
    bool cmdCallBargeIn(int32_t legId, int bargeType, const QString& op, bool fromActiveCalls);
    static int bargeInMode(int bargeType);
    bool cmdCallTransfer(int32_t legId, const QString& destination);
    bool cmdCallDivert(int32_t legId, const QString& destination, int toVoicemail);
    bool cmdCallGetRights(const std::shared_ptr<ActiveCall>& call);
    double serverTimeOffset() const;
    int32_t getLocalConnectionByTagQor(const QString& tag) const;
    // action: 0 stop, 1 start, 2 pause, 3 resume; anything else is refused.
    bool cmdControlCallRecording(const QString& tag, int action, bool isLocal, const QString& folder);

    // The session's own mirrors of a pushed message, before the handlers see it (QKSessionPushes.cpp).
    void onPushedOwn(const Kelvo::Notifications::GenericMessage& msg);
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
    // The cache path of a PBX file name, or empty when the name could leave the Recordings folder.
    // Where a PBX file of this account, server and folder is cached: a subfolder of "Recordings" per account,
    // server and folder, the PBX's plain name inside it; empty for a name that is not a plain file name.
    QString pathForRecordingsFile(int folder, const QString& fileName) const;
    static void onGotVoicemailFile(const QString& path, int soundId);
    static void onGotRecordingFile(const QString& path, int soundId);

    // ---- Private conference ----
    // From each extension list: the last conference extension (empty: none) and the private number.
    void setConferenceExtension(const QString& conferenceExtension);
    QString getPrivateConferenceNumber() const { return privateConferenceNumber(); }
    QString getConferenceExtension() const { return conferenceExtension(); }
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
    // The abandoned-calls count: wanted (trigger) when the request rule holds; fetched at the next abandoned
    // tick (every third session tick), at most one count request in the process at a time, and a wanted
    // count that finds one under way is dropped. The count goes to QKHub::onAbandonedQueueCall.
    bool cmdTriggerGetAbandonedQueueCallsCount();
    bool cmdGetAbandonedQueueCallsCount();
    // Converts an answer on the history worker; the batches reach the recents tab on the main thread.
    void onGotCallHistory(std::shared_ptr<const Kelvo::Notifications::ResponseCallHistory> answer,
                          int32_t cookie, bool forMerge);
    void onGotQueueCallHistory(std::shared_ptr<const Kelvo::Notifications::ResponseQueueCalls> answer,
                               int32_t cookie, bool forMerge);
    // The session's number lookup: conference pseudo-contacts, else the contacts store.
    std::shared_ptr<ContactPhonebookItem> lookupNumber(const QString& number, bool noCache) const;
    // The same lookup for another thread: built here (main thread) from a snapshot of the session, so it
    // never reaches the session itself. Empty while the session closes.
    std::function<std::shared_ptr<ContactPhonebookItem>(const QString&)> workerNumberLookup() const;

    // ---- Chat ----
    // Set from the own-extension record's rights; chat requests are refused without it.
    void setChatAllowed(bool allowed) { m_bChatAllowed = allowed; }
    // The first full fetch of a session waits 2–15 s while the chats tab does not exist; tests fix the delay.
    static void setChatDelayForTests(int seconds);
    bool cmdGetChatMessages2(const QString& party, const QString& bridge, bool newOnly);
    // False when the message cannot go now; `notSent` is told when it went but the PBX refused it, or when
    // no usable answer came (then it may have been delivered).
    bool cmdSendChatMsg(const QString& text, const QList<QPair<QString, QString>>& recipients,
                        Failed notSent = {});
    bool cmdSetChatReceived(const std::vector<int32_t>& ids, const QString& party);
    bool cmdDeleteChat(const QString& party);
    bool cmdGetChatParties();
    // The contacts store sends its contacts to the chat settings window / the new-chat dialog at once.
    void getBlockedChatUsers();
    void getChatContacts();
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
    void markClosing();
    // Closes every channel at once, without a logout, and deletes the session once they let go.
    void closeNow();
    // The part both creations share: checks, root URL, credentials and the listener's notice.
    bool setUpSession(QKSession** owner, const QString& serverBase, const QString& url,
                      const QString& extension, const QString& password, const QString& accountKey);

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
    bool m_bUpdateDownloadStarted = false;
    bool m_bDataConnected = false;
    bool m_bLoginFailed = false;
    QString m_strError;
    QString m_strAccountKey;
    int m_nConnMode = 0;
    int m_nSession = 0;
    QKSession** m_ppOwner = nullptr;
    int m_nRefCount = 0;
    bool m_bClosing = false;  // set through markClosing(), which tells the directory's readers too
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
    ConnectorHooks m_hooks;
    bool m_bRefused = false;
    std::shared_ptr<QKDirectory> m_directory;
    bool m_bRight = false;  // may modify the company phonebook
    std::vector<NSVoicemail> m_voicemails;
    int m_nNewVoicemails = 0;
    bool m_bChatAllowed = true;
    bool m_bFirstChatFetch = false;
    bool m_bChatFetchPending = false;
    std::vector<std::shared_ptr<NSConferencePartner>> m_conferencePartners;
    std::vector<std::shared_ptr<V15ConferenceStats>> m_conferences;
};
