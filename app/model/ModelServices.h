// What the data model asks of the rest of the application: the hub, the API session, the translation, the
// accounts and the views. The model holds data only; where a record would build a menu, a cell or an alert it
// returns a plain description (see ModelViews.h) that the views render.
//
// One instance serves the process (install the hub's implementation at start-up, tests install a fake). The
// defaults describe "no session, nothing open": every query answers no/empty and every command is dropped.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

class ContactPhonebookItem;
class NSBridge;
class PresenceItem;
class PickedNumber;
class V15Conference;
class FwProfile;
class FwProfileDest;
class SwitchboardGroup;
struct SwitchboardLists;

using ContactPtr = std::shared_ptr<ContactPhonebookItem>;
using BridgePtr = std::shared_ptr<NSBridge>;
using PresenceItemPtr = std::shared_ptr<PresenceItem>;

// Images the hub supplies by role; the hub maps a role to the image of the current colour scheme.
enum class ModelImage {
    None,
    ContactExtension,
    ContactCompany,
    ContactPersonal,
    ContactDevice,
    SearchExtension,
    SearchOutside,
    SearchSysExtension,
    ChatAvailable,
    ChatAway,
    ChatDnd,
    ChatDisconnected,
    ChatHistoryGreen,
    ChatHistoryYellow,
    ChatHistoryGrey,
    GroupExpanded,
    GroupCollapsed,
    ConfAudio,
    ConfVideo,
    ConfAudioRunning,
    ConfEdit,
    ConfDelete,
    ConfJoin,
    ConfAddPeople,
    ConfEnd,
    // Forwarding-profile status images, 24x24 and puppet variants.
    StatusAvailable,
    StatusAway,
    StatusOutOfOffice,
    StatusCustom1,
    StatusCustom2,
    StatusDnd,
    StatusBusy,
    StatusOffline,
    PuppetAvailable,
    PuppetAway,
    PuppetOutOfOffice,
    PuppetCustom1,
    PuppetCustom2,
    PuppetDnd,
    PuppetBusy,
    PuppetOffline,
};

// One call leg ringing at an extension, as the switchboard's active-call mirror reports it.
struct PickupLeg {
    bool bIncoming = false;
    int state = 0;
    int rights = 0;
    QString othernumber;
    QString othername;
    std::shared_ptr<void> leg;  // the mirrored call leg itself; opaque to the model
};

class ModelServices {
public:
    virtual ~ModelServices() = default;

    static ModelServices& instance();
    // nullptr restores the defaults.
    static void setInstance(ModelServices* services);

    // ---- Translation and images ----
    virtual QString translate(const QString& key) const { return key; }
    // The installed instance's translation of a Latin-1 key.
    static QString translated(const char* key) { return instance().translate(QString::fromLatin1(key)); }
    // Name of the hub's image for a role in the current colour scheme; empty for None.
    virtual QString imageName(ModelImage role) const;

    // Runs fn on the main loop after ms milliseconds (the UI run-loop modes); at once without a loop.
    virtual void later(int ms, std::function<void()> fn);

    // ---- Hub state ----
    virtual int presenceSortBy() const { return 0; }  // Preferences m_nswSortPresenceBy (2: last name first)
    virtual bool canPerformSIP() const { return false; }
    virtual bool isAvailableLines() const { return false; }  // a free line, or transfer mode
    virtual int transferMode() const { return 0; }           // 0 none, 1 transfer, 2 divert
    virtual int attendedTransferLine() const { return -1; }
    virtual bool isWakingUp() const { return false; }
    virtual bool isKeypadShown() const { return false; }
    virtual double listRowHeight() const { return 20.0; }
    virtual bool isSwitchboardSettingsOpen() const { return false; }
    virtual void onSwitchboardBridgesChanged() {}
    // The hub's m_swBridges / m_swBridgesActive; nullptr when the hub keeps none.
    virtual SwitchboardLists* switchboardLists() { return nullptr; }

    // ---- Account ----
    virtual bool hasActiveAccount() const { return false; }
    virtual bool isChatBlocked(const QString& bridgedExtension) const {
        (void)bridgedExtension;
        return false;
    }
    // The stored expanded state of a switchboard group, or -1 when the account stores none.
    virtual int switchboardGroupExpanded(const QString& vex, int groupId) const {
        (void)vex;
        (void)groupId;
        return -1;
    }

    // ---- API session ----
    // isClosing() and lookupBridgeForNumber() are also called by the contacts store on background threads.
    virtual bool hasSession() const { return false; }  // a session object exists
    virtual bool isLoggedIn() const { return false; }  // qkHasQKSesssion
    virtual bool isClosing() const { return true; }    // qkIsClosing: no session, or closing
    virtual int sessionState() const { return 0; }     // 0 idle, 1 logging in, 4 logged in
    virtual QString extension() const { return {}; }
    virtual QString mail() const { return {}; }
    virtual QString mobileNumber() const { return {}; }
    virtual QString vmailDialCode() const { return {}; }
    virtual QString intercomDialCode() const { return {}; }
    virtual bool chatAllowed() const { return false; }
    virtual QString accountKey() const { return {}; }
    virtual QString webMeetingUri() const { return {}; }
    virtual bool overrideActive() const { return false; }
    virtual int overrideProfileId() const { return -1; }
    virtual int idleProfileType() const { return 2; }
    // The remote bridge a dialled number belongs to (the session asks its bridges map).
    virtual BridgePtr lookupBridgeForNumber(const QString& number) const {
        (void)number;
        return nullptr;
    }
    // System extension list: is there an entry with this number (as voicemail first when asked)?
    virtual bool hasSysExtension(const QString& number, bool forVoicemail) const {
        (void)number;
        (void)forVoicemail;
        return false;
    }
    virtual ContactPtr lookupNumber(const QString& number, bool noCache) const;  // ABLookupNumber
    virtual PresenceItemPtr presenceItemFor(const ContactPtr& contact) const;    // ABGetPresenceItem
    virtual std::vector<PickupLeg> ringingLegsFor(const PresenceItem& item) const;
    virtual void refreshLegRights(const PickupLeg& leg) { (void)leg; }

    // ---- Commands to the hub and the session ----
    virtual void dial(const std::shared_ptr<PickedNumber>& pick) { (void)pick; }  // UISendNumberAndMakeCall
    virtual void openPrivateConferenceWindow(const std::vector<ContactPtr>& contacts) { (void)contacts; }
    virtual void openConferenceWindow(const std::shared_ptr<V15Conference>& conf) { (void)conf; }
    virtual void openChatWindow(const std::vector<ContactPtr>& partners, const QString& account,
                                bool manual) {
        (void)partners;
        (void)account;
        (void)manual;
    }
    virtual void sendGetMyRights() {}
    virtual void openContactEditor(const ContactPtr& contact) { (void)contact; }
    virtual void sendEmail(const QString& address) { (void)address; }
    virtual void openUrl(const QString& link) { (void)link; }
    virtual void notifyContactsChanged() {}                 // QKSession::getContacts2 with YES
    virtual void selectFwProfile(int type) { (void)type; }  // PhoneEngine::qkSetFwProfile
    virtual void cmdSetFwProfile(const std::shared_ptr<FwProfile>& profile, const QString& msg,
                                 bool isOverride, bool withOverride) {
        (void)profile;
        (void)msg;
        (void)isOverride;
        (void)withOverride;
    }
    virtual void initFwProfileDest(FwProfileDest& dest) { (void)dest; }  // own extension as number
    virtual void cmdGetScheduledConference(int confid, const QString& pin) {
        (void)confid;
        (void)pin;
    }
    virtual void cmdDeleteScheduledConference(int confid, const QString& pin) {
        (void)confid;
        (void)pin;
    }
    virtual void cmdDeleteWebMeeting(int id) { (void)id; }
    virtual void endPrivateConference() {}

    // ---- Views told by the forwarding-profile manager (closed views skip the call) ----
    virtual void displayGotFwProfile(const std::shared_ptr<FwProfile>& profile) { (void)profile; }
    virtual void displayGotFwCustomParams(const std::shared_ptr<FwProfile>& profile) { (void)profile; }
    virtual void fwWindowGotFwProfile(const std::shared_ptr<FwProfile>& profile) { (void)profile; }
    virtual void fwWindowReloadProfiles() {}
    virtual void fwWindowOverrideChanged() {}

    // ---- Contacts views (the store's list, read only during the call) ----
    virtual void contactsTabGotFullContacts(const std::vector<ContactPtr>& contacts) { (void)contacts; }
    virtual void conferenceWindowGotFullContacts(const std::vector<ContactPtr>& contacts) { (void)contacts; }
    virtual void chatSettingsGotFullContacts(const std::vector<ContactPtr>& contacts) { (void)contacts; }
    virtual void chatComposerGotFullContacts(const std::vector<ContactPtr>& contacts) { (void)contacts; }
};
