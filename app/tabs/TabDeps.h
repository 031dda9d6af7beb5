// What the tab lists need of the rest of the application: the API session (ITabSession), the hub
// (ITabHub), the sound manager's file player and the clipboard, bundled in TabDeps. The application wires
// QKTabSession and EngineTabHub; tests hand in recording fakes. Main thread only; nothing here is owned by
// the tabs.
#pragma once

#include "app/core/HubNeighbours.h"
#include "app/model/ModelServices.h"
#include "app/platform/ITonePlayer.h"

#include <QString>
#include <QStringList>
#include <QVariant>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class BridgesMap;
struct SwitchboardLists;

struct WebclientLinkItem {
    int tag = 0;  // 1 the conference list, 2 a new conference
    QString link;
};

// The session's requests the tabs send; every call is dropped when no session exists.
class ITabSession {
public:
    virtual ~ITabSession() = default;
    virtual bool exists() const = 0;    // a session object exists
    virtual bool isLogged() const = 0;  // logged in with its stream started
    virtual QString extension() const = 0;

    // Contacts and presence: the answers come back through the tab's feed operations.
    virtual void getContacts2(bool changed) = 0;
    virtual void getBridges() = 0;
    virtual bool cmdCallPickup(int32_t legId) = 0;
    virtual ContactPtr lookupNumber(const QString& number) const = 0;
    // A lookup another thread may run: built on the main thread from a snapshot (empty without a session).
    using WorkerLookup = std::function<ContactPtr(const QString& number)>;
    virtual WorkerLookup workerLookup() const = 0;

    // Recents: the session hands the tab a cookie (assignMTCookie) before it sends the request.
    virtual bool cmdGetCallHistory(bool forMerge) = 0;
    virtual bool cmdDeleteCallHistory(bool all, const std::vector<int32_t>& ids) = 0;
    virtual bool cmdSetQueueCallData(int32_t id, int status, const QString& queueNumber) = 0;

    // Voicemails and recordings.
    virtual void getVoicemails() = 0;
    virtual bool cmdGetVoicemailFile(int folder, const QString& name, int soundId) = 0;
    virtual bool cmdSetVoicemailRead(int id) = 0;
    virtual bool cmdSetVoicemailNewBulk(const std::vector<int>& ids) = 0;
    virtual bool cmdSetVoicemailReadBulk(const std::vector<int>& ids) = 0;
    virtual bool cmdDeleteVoicemailBulk(const std::vector<int>& ids) = 0;
    virtual bool cmdPlayVoicemailFile(int id) = 0;
    virtual bool cmdGetFolder(int folder) = 0;
    virtual bool cmdGetRecordingFile(const QString& name, int soundId) = 0;
    virtual bool cmdPlayRecordFile(const QString& name) = 0;
    virtual bool cmdDeleteFile(int folder, const QString& name) = 0;

    // Conferences.
    virtual void refillScheduledConferences() = 0;
    virtual bool cmdGetWebMeetings() = 0;
    virtual bool cmdCreateScheduleConferenceTemplate() = 0;
    virtual bool cmdMuteConferencePartner(const QString& id, const QString& pin, bool mute) = 0;
    virtual bool cmdDropConferencePartner(const QString& id, const QString& pin) = 0;
    virtual bool cmdAddConferencePartner(const QString& number, const QString& pin) = 0;
    virtual std::vector<WebclientLinkItem> webclientLinks() const = 0;
};

// What the tabs read of the hub and ask of it.
class ITabHub {
public:
    virtual ~ITabHub() = default;
    virtual int transferMode() const = 0;  // 0 none, 1 transfer, 2 divert
    virtual int transferLine() const = 0;  // -1 none chosen
    virtual bool keypadShown() const = 0;
    virtual bool canPerformSIP() const = 0;
    virtual bool canPlayOnPhone() const = 0;
    virtual bool isAvailableLines(bool countInUse) const = 0;
    virtual bool canAddToPhonebook(const QString& number) const = 0;
    virtual int missedCalls() const = 0;
    virtual int abandonedCalls() const = 0;
    virtual bool abandonedSeen() const = 0;
    virtual int presenceSortBy() const = 0;
    virtual bool showUnregistered() const = 0;
    virtual bool showGroupHeaders() const = 0;
    // The active account's switchboard entries; nullptr without an account.
    virtual SwitchboardLists* switchboardLists() const = 0;
    virtual void saveSwitchboardBridges() = 0;

    virtual void dial(const QString& number, const ContactPtr& contact) = 0;  // UISendNumberAndMakeCall
    virtual void switchToPhoneView() = 0;
    virtual void switchToGreetingsWindow() = 0;
    virtual void onSIPMissedCall(int n) = 0;
    virtual void onAbandonedQueueCall(int n) = 0;
    virtual void clearAbandonedQueueCallsFlag() = 0;
    virtual bool canPickupIncomingCallFrom(const QString& number) const = 0;
    virtual void pickupIncomingCallFrom(const QString& number) = 0;
    virtual void openUrl(const QString& url) = 0;
    virtual void setClipboard(const QString& text) = 0;
    // Takes (YES) or releases a use reference on the session, for work off the main thread.
    virtual void lockUse(bool lock) = 0;
    virtual bool isClosing() const = 0;
};

// The application's one audio-file player (the sound manager's), as the voicemail and recordings tabs use it.
class IAudioFilePlayer {
public:
    virtual ~IAudioFilePlayer() = default;
    virtual int createSoundId() = 0;
    virtual void audioCreate(const QString& path, int soundId, AudioPlayerDelegate* delegate, bool play) = 0;
    virtual void audioPlay(int soundId) = 0;
    virtual void audioPause(int soundId) = 0;
    virtual void audioStop(int soundId) = 0;
    virtual void audioRelease(int soundId) = 0;
    virtual int audioGetState(int soundId) const = 0;  // 0 none, 1 loaded, 2 playing, 3 paused
};

// A question or notice a tab shows; tests capture it through TabDeps::alertSink.
struct TabAlert {
    int tag = 0;
    QString message;
    QStringList buttons;
    QVariant object;  // what the question acts on
};

struct TabDeps {
    ITabSession* session = nullptr;
    ITabHub* hub = nullptr;
    IAudioFilePlayer* player = nullptr;
    // Set in tests: alerts go here instead of a window-modal message box.
    std::function<void(const TabAlert&)> alertSink;
    // Set in tests and the gallery: context menus are validated and handed here instead of popping up.
    std::function<void(class QMenu*)> menuSink;
};
