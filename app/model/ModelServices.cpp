/*
 * Gives the model code one place to reach the rest of the program, with plain defaults for when
 * nothing has been installed. instance() hands out the object given to setInstance, or else the
 * built-in one, so callers need no null check. The defaults here find no contact, presence item or
 * ringing leg, name the dark scheme's images, and run delayed work at once if there is no main
 * loop.
 */
#include "app/model/ModelServices.h"

#include "app/core/MainLoop.h"

#include "app/model/ContactPhonebookItem.h"
#include "app/model/PresenceItem.h"

#include <atomic>

namespace {
ModelServices g_defaults;
// Not owned: whoever installs an object must keep it alive while it is installed and while
// references from instance() are in use.
std::atomic<ModelServices*> g_current{nullptr};
}  // namespace

ModelServices& ModelServices::instance() {
    // The acquire pairs with the release in setInstance, so a thread that sees the new pointer
    // also sees the object as it was set up before being installed.
    ModelServices* s = g_current.load(std::memory_order_acquire);
    return s ? *s : g_defaults;
}

// Passing null goes back to g_defaults.
void ModelServices::setInstance(ModelServices* services) {
    g_current.store(services, std::memory_order_release);
}

QString ModelServices::imageName(ModelImage role) const {
    // The dark scheme's names; the program's services answer the light scheme's for the roles the hub keeps
    // per scheme.
    switch (role) {
        case ModelImage::None:
            return {};
        case ModelImage::ContactExtension:
            return QStringLiteral("contact_qor");
        case ModelImage::ContactCompany:
            return QStringLiteral("contact_book");
        case ModelImage::ContactPersonal:
            return QStringLiteral("PersonalContacts");
        case ModelImage::ContactDevice:
            return QStringLiteral("PersonalContacts_white");
        case ModelImage::SearchExtension:
            return QStringLiteral("contact_qor_white");
        case ModelImage::SearchOutside:
            return QStringLiteral("contact_mobile_white");
        case ModelImage::SearchSysExtension:
            return QStringLiteral("contact_dr_white");
        // Chat and status roles may share a picture, as ChatAvailable and StatusAvailable do, but
        // each has its own string, so a change to one leaves the other as it is.
        case ModelImage::ChatAvailable:
            return QStringLiteral("Available24x24@2x");
        case ModelImage::ChatAway:
            return QStringLiteral("Away24x24@2x");
        case ModelImage::ChatDnd:
            return QStringLiteral("DND24x24@2x");
        case ModelImage::ChatDisconnected:
            return QStringLiteral("Disconected24x24@2x");
        case ModelImage::ChatHistoryGreen:
            return QStringLiteral("Messagein_green");
        case ModelImage::ChatHistoryYellow:
            return QStringLiteral("Messagein_yellow");
        case ModelImage::ChatHistoryGrey:
            return QStringLiteral("Messagein_grey");
        case ModelImage::GroupExpanded:
            return QStringLiteral("arrow_up");
        case ModelImage::GroupCollapsed:
            return QStringLiteral("arrow_dn");
        case ModelImage::ConfAudio:
            return QStringLiteral("AudioConference");
        case ModelImage::ConfVideo:
            return QStringLiteral("VideoConference");
        case ModelImage::ConfAudioRunning:
            return QStringLiteral("AudioConference_green");
        case ModelImage::ConfEdit:
            return QStringLiteral("edit");
        case ModelImage::ConfDelete:
            return QStringLiteral("garbage");
        case ModelImage::ConfJoin:
            return QStringLiteral("meeting");
        case ModelImage::ConfAddPeople:
            return QStringLiteral("addcontact");
        case ModelImage::ConfEnd:
            return QStringLiteral("ContactDrop");
        case ModelImage::StatusAvailable:
            return QStringLiteral("Available24x24@2x");
        case ModelImage::StatusAway:
            return QStringLiteral("Away24x24@2x");
        case ModelImage::StatusOutOfOffice:
            return QStringLiteral("Outofoffice24x24@2x");
        // The custom number runs into the size: "Custom1" and "24x24@2x" make "Custom124x24@2x".
        case ModelImage::StatusCustom1:
            return QStringLiteral("Custom124x24@2x");
        case ModelImage::StatusCustom2:
            return QStringLiteral("Custom224x24@2x");
        case ModelImage::StatusDnd:
            return QStringLiteral("DND24x24@2x");
        case ModelImage::StatusBusy:
            return QStringLiteral("Connected24x24@2x");
        case ModelImage::StatusOffline:
            return QStringLiteral("Disconected24x24@2x");
        case ModelImage::PuppetAvailable:
            return QStringLiteral("puppet_available");
        case ModelImage::PuppetAway:
            return QStringLiteral("puppet_away");
        case ModelImage::PuppetOutOfOffice:
            return QStringLiteral("puppet_outofoffice");
        case ModelImage::PuppetCustom1:
            return QStringLiteral("puppet_custom1");
        case ModelImage::PuppetCustom2:
            return QStringLiteral("puppet_custom2");
        case ModelImage::PuppetDnd:
            return QStringLiteral("puppet_dnd");
        case ModelImage::PuppetBusy:
            return QStringLiteral("puppet_connected");
        case ModelImage::PuppetOffline:
            return QStringLiteral("puppet_disconnected");
    }
    // Reached only by a value outside the listed roles. The switch has no default label, so
    // compilers can warn when a new role gets no case.
    return {};
}

ContactPtr ModelServices::lookupNumber(const QString& number, bool noCache) const {
    (void)number;
    (void)noCache;
    return nullptr;
}

PresenceItemPtr ModelServices::presenceItemFor(const ContactPtr& contact) const {
    (void)contact;
    return nullptr;
}

std::vector<PickupLeg> ModelServices::ringingLegsFor(const PresenceItem& item) const {
    (void)item;
    return {};
}

// With a main loop, fn is queued and this returns at once. Without one, fn runs on the calling
// thread before this returns and ms is ignored, so a caller must not hold a non-recursive lock
// that fn takes, nor count on code after the call running first.
void ModelServices::later(int ms, std::function<void()> fn) {
    if (MainLoop::hasInstance()) {
        MainLoop::instance().postDelayed(std::chrono::milliseconds(ms), nullptr, std::move(fn));
    } else {
        fn();
    }
}
