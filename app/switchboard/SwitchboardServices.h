// What the switchboard asks of the rest of the application: the API session and its own extension, the
// hub's state (SIP usable, transfer mode), the line manager's local pick-up, transfer and divert, contact
// lookups, preferences, the layout store and the account's stored switchboard choices. The defaults reach the
// hub (theEngine), the current API session (QKHub) and the model; tests install a fake.
//
// Main thread only.
#pragma once

#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

class QKSession;
class Preferences;
class PersistLayout;
class ContactPhonebookItem;
class PickedNumber;
struct SwitchboardLists;

class SwitchboardServices {
public:
    virtual ~SwitchboardServices() = default;

    static SwitchboardServices& instance();
    // nullptr restores the defaults.
    static void setInstance(SwitchboardServices* services);

    // ---- API session ----
    virtual QKSession* session() const;  // the current one, or null
    virtual bool hasSession() const;     // qkHasQKSesssion: a logged-in session
    virtual QString extension() const;
    virtual double clockOffset() const;  // the PBX's clock minus ours, seconds
    virtual QString accountKey() const;
    // The hub delivers the session's lists at once to an open panel (qkGet… with YES).
    virtual void requestActiveCalls();
    virtual void requestQueueCalls();
    virtual void requestPresence();

    // ---- Hub and lines ----
    virtual bool canPerformSIP() const;
    virtual int transferMode() const;  // 0 none, 1 transfer, 2 divert
    virtual int transferLine() const;  // -1 none
    virtual bool canPickupIncomingCallFrom(const QString& number) const;
    virtual void pickupIncomingCallFrom(const QString& number);
    virtual void transferCallFrom(const QString& number, int32_t legId, const QString& owner);
    virtual void divertIncomingCallFrom(const QString& number, int32_t legId, const QString& owner);
    virtual void switchToPhoneView();
    virtual void switchToSwitchboardSettingsWindow();
    virtual std::shared_ptr<ContactPhonebookItem> lookupNumber(const QString& number) const;
    virtual void dial(const std::shared_ptr<PickedNumber>& pick);
    virtual void openChat(const std::vector<std::shared_ptr<ContactPhonebookItem>>& contacts);
    virtual void openPrivateConference(const std::vector<std::shared_ptr<ContactPhonebookItem>>& contacts);

    // ---- Settings ----
    virtual Preferences* prefs() const;  // null: built-in defaults, nothing saved
    virtual void savePrefs();            // settings.xml now
    virtual PersistLayout* layout() const;
    virtual int scheme() const;  // 0 dark, 1 light
    virtual SwitchboardLists* switchboardLists() const;
    virtual bool hasActiveAccount() const;
    virtual void saveSwitchboardBridges();
    virtual std::vector<int> storedQueues() const;
    virtual void saveQueues(const std::vector<int>& ids);
};
