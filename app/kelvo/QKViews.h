// The windows and tabs the session's requests report to, as small interfaces: the views are built elsewhere
// and register themselves in `QKViewSlots` while they are shown. An empty slot drops the call.
//
// Main thread only; the slots do not own the views.
#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <vector>

#include "app/kelvo/NSVoicemail.h"

namespace Kelvo::Notifications {
class ResponseMyMessages;
}

// The contact editor (add, change, delete a phonebook entry).
class QKContactEditorView {
public:
    virtual ~QKContactEditorView() = default;
    virtual void onQKContactOpOK() = 0;
    virtual void onQKContactUpdateFailed(const QString& message) = 0;
    virtual void onQKContactDeleteFailed(const QString& message) = 0;
};

// The contacts tab: the right to modify the company phonebook arrived.
class QKContactsTabView {
public:
    virtual ~QKContactsTabView() = default;
    virtual void onGotRights() = 0;
};

// A local audio file for a tab's player (`soundId` is the tab's own player id, handed back untouched).
struct SoundFile {
    QString m_fullFilename;
    int m_soundid = -1;
};

// The voicemails tab.
class QKVoicemailsView {
public:
    virtual ~QKVoicemailsView() = default;
    // The mirrored list changed (the display's voicemail indicator follows it too).
    virtual void onQKGotVoicemails(const std::vector<NSVoicemail>& voicemails) = 0;
    virtual void onQKGotVoicemailFile(const SoundFile& file) = 0;
};

// The recordings tab. A null message is a refusal without a reason.
class QKRecordingsView {
public:
    virtual ~QKRecordingsView() = default;
    virtual void onQKGotRecordingFile(const SoundFile& file) = 0;
    virtual void onQKGotRecordings(const QStringList& fileNames, const QString& ownExtension) = 0;
    virtual void onQKGetRecordingsFailed(const QString& message) = 0;
    virtual void onQKDeleteRecordingFailed(const QString& message) = 0;
    virtual void onQKRecordingDeleted() = 0;
};

// The file names a greeting kind plays; null where the PBX named none.
struct Greetings {
    QString m_default, m_available, m_away, m_OOO, m_available2, m_OOO2;
};

// The greetings window. `greetings` null: no selection is known.
class QKGreetingsView {
public:
    virtual ~QKGreetingsView() = default;
    virtual void onGotList(const QStringList& fileNames) = 0;
    virtual void onGotGreetings(const Greetings* greetings) = 0;
};

// The main view or the account editor, whichever asked for the welcome e-mail. A null reason: none given.
class QKWelcomeMailView {
public:
    virtual ~QKWelcomeMailView() = default;
    virtual void onRequestWelcomeMailOK() = 0;
    virtual void onRequestWelcomeMailFailed(const QString& reason) = 0;
};

class V15ConferenceStats;

// The line manager: re-evaluate the current line against the conference numbers (`partnersChanged` YES
// after a change of the partners or of the private conference row, NO after an extension list).
class QKLineManagerView {
public:
    virtual ~QKLineManagerView() = default;
    virtual void onConferenceRefresh(bool partnersChanged) = 0;
};

// The conference window.
class QKConferenceWindowView {
public:
    virtual ~QKConferenceWindowView() = default;
    virtual void onPrivateConferenceEnded() = 0;
    virtual void onAudioConferenceEnded(int32_t scheduleId) = 0;
    virtual void onWebMeetingEnded() = 0;
    // The PBX's answer to the window's schedule or web-meeting request; `message` is the PBX's reason.
    virtual void onConferenceSaved(bool ok, const QString& message) {
        (void)ok;
        (void)message;
    }
};

class V15Conference;

// What the conference requests ask of the engine: open (or update) the conference window, dial a number.
class QKConferenceEngine {
public:
    virtual ~QKConferenceEngine() = default;
    virtual void switchToV15NewConferenceWindow(const std::shared_ptr<V15Conference>& conference) = 0;
    virtual void UISendNumberAndMakeCall(const QString& number) = 0;
};

// The scheduled-conferences tab (conference list), and the hub's switch back to the presence view.
class QKConferencesTabView {
public:
    virtual ~QKConferencesTabView() = default;
    virtual void onQKGotConferences(const std::vector<std::shared_ptr<V15ConferenceStats>>& rows) = 0;
    virtual void switchToPresenceView() = 0;
    virtual void onQKDeleteConferenceFailed(const QString& message) = 0;
};

class UICallHistoryChunk;
class ContactPhonebookItem;

// The recents tab. A null batch: the answer held no records.
class QKRecentsView {
public:
    virtual ~QKRecentsView() = default;
    virtual void assignMTCookie(int32_t cookie) = 0;
    virtual void onCallHistoryChanged(const std::shared_ptr<UICallHistoryChunk>& chunk) = 0;
    virtual void onQueueCallHistoryChanged(const std::shared_ptr<UICallHistoryChunk>& chunk) = 0;
    virtual void onQKHistoryDeleted() = 0;
    virtual void onQKDeleteHistoryFailed(const QString& message) = 0;
    virtual void onSetQueueCallStatusFailed(const QString& message) = 0;
};

// One chat message for a chat window.
struct ChatHeader {
    int32_t chatid = 0;
    QString message;
    bool bMe = false;
    bool bChatBlocked = false;
    QString name;
    bool bNew = false;
    QDateTime rawtime;
};

class QKChatWindow {
public:
    virtual ~QKChatWindow() = default;
    virtual void setM_bSetup(bool setup) = 0;
    // loopMode: 3 a single message; else 0 the first, 1 the middle, 2 the last of a routed run.
    virtual void onQKGotChatMessage(const ChatHeader& header, bool byRequest, int loopMode) = 0;
};

// The chat side of the application: the window manager, the conversation list (chat history), the
// forwarding-profile and preference checks, the contact lookup and the incoming-chat sound.
class QKChatManager {
public:
    virtual ~QKChatManager() = default;
    virtual QKChatWindow* getWindowForExtension(const QStringList& partners, const QString& account) = 0;
    virtual QKChatWindow* openChatWindow(const std::vector<std::shared_ptr<ContactPhonebookItem>>& contacts,
                                         const QString& account) = 0;
    virtual bool canShowIncomingChatWindow() const = 0;
    virtual bool openChatWindowsPreference() const = 0;
    virtual void incomingChat() = 0;  // the sound
    // The whole batch, after routing, for the conversation list: `specific` merges it, else it replaces the
    // list. The receiver copies what it keeps.
    virtual void setChatHistory(const Kelvo::Notifications::ResponseMyMessages& batch, bool specific) = 0;
    // The session's contact lookup (a number, or "number@bridge").
    virtual std::shared_ptr<ContactPhonebookItem> lookupBridgeFormattedNumber(const QString& key) = 0;
    virtual void onDeleteChatComplete(const QString& party) = 0;
    virtual bool chatsTabExists() const = 0;
    // The PBX's ChatIsEnabled changed.
    virtual void onChatRightsChanged() {}
    // A new session: the conversation list starts empty, nobody is told.
    virtual void clearChats() {}
};

struct QKViewSlots {
    static QKViewSlots& instance();

    QKContactEditorView* contactEditor = nullptr;
    QKContactsTabView* contactsTab = nullptr;
    QKVoicemailsView* voicemails = nullptr;
    QKRecordingsView* recordings = nullptr;
    QKGreetingsView* greetings = nullptr;
    QKWelcomeMailView* mainView = nullptr;
    QKWelcomeMailView* accountEditor = nullptr;
    QKLineManagerView* lineManager = nullptr;
    QKConferenceWindowView* conferenceWindow = nullptr;
    QKConferencesTabView* conferencesTab = nullptr;
    QKConferenceEngine* conferenceEngine = nullptr;
    QKRecentsView* recents = nullptr;
    QKChatManager* chat = nullptr;
};
