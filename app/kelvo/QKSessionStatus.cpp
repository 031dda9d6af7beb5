// Requests that change the user's own state on the PBX: the profile in force and its override, the queue
// log-in, the rules of a profile; and the account's idle-switch settings. The PBX acknowledges each and
// reports the change itself through the stream; a refusal is told with the PBX's text, and after a refused or
// unanswered profile change the display goes back to the profile the PBX is known to have.
#include "app/kelvo/KelvoLog.h"
#include "app/kelvo/QKAccounts.h"
#include "app/kelvo/QKDirectory.h"
#include "app/kelvo/QKHub.h"
#include "app/kelvo/QKSession.h"
#include "app/model/FwProfile.h"
#include "app/model/FwProfileManager.h"
#include "app/schema/GenericMessage.pb.h"

using kelvo::klv;
using namespace Kelvo::Notifications;

namespace {

// FwdType is required on the wire: a destination without a type goes as 0.
void fillDestination(ForwardDestination& out, const FwProfileDest& d) {
    // A negative type is treated like a missing one, so both -1 and an unset type go out as 0,
    // while a type of 3 goes out as 3.
    out.set_fwdtype(ForwardDestinationType(d.m_type && *d.m_type >= 0 ? *d.m_type : 0));
    // A null number leaves the field unset, whereas an empty but non-null one is still sent as an
    // empty string.
    if (!d.m_number.isNull()) {
        out.set_number(d.m_number.toStdString());
    }
}

// Copies only what the profile holds: an absent optional or sub-rule leaves its field unset in the
// item rather than sent with a default. `session` is used for the log lines alone.
void fillUpdate(int session, const FwProfile& p, ForwardingProfile& item) {
    item.set_action(Updated);
    item.set_id(p.m_id);
    if (!p.m_strMessage.isNull()) {
        item.set_custommessage(p.m_strMessage.toStdString());
    }
    if (const auto& av = p.m_available) {
        auto* a = item.mutable_available();
        if (av->m_bAcceptMultipleCalls)
            a->set_usephonebusystatus(*av->m_bAcceptMultipleCalls);
        if (av->m_bRingMyMobile)
            a->set_ringmymobile(*av->m_bRingMyMobile);
        // Serves the log line only: -1 there means that no timeout went into the message.
        int timeout = -1;
        if (const auto& na = av->m_noAnswer) {
            if (na->m_timeout) {
                timeout = *na->m_timeout;
                a->set_noanswertimeout(timeout);
            }
            // The all-calls flag comes from the internal destination alone; with just an external
            // one present it stays unset.
            if (na->m_internal) {
                fillDestination(*a->mutable_noanswerinternal(), *na->m_internal);
                a->set_noanswerallcalls(na->m_internal->m_bDoNotForward);
            }
            if (na->m_external) {
                fillDestination(*a->mutable_noanswerexternal(), *na->m_external);
            }
        }
        // One rule for busy and not registered.
        if (const auto& busy = av->m_busy) {
            // Each destination is written twice, so a profile whose internal busy rule has
            // m_bDoNotForward set sends both busyallcalls and notregisteredallcalls as true.
            // Changing one half without the other would let the two cases drift apart on the PBX.
            if (busy->m_internal) {
                fillDestination(*a->mutable_busyinternal(), *busy->m_internal);
                fillDestination(*a->mutable_notregisteredinternal(), *busy->m_internal);
                a->set_busyallcalls(busy->m_internal->m_bDoNotForward);
                a->set_notregisteredallcalls(busy->m_internal->m_bDoNotForward);
            }
            if (busy->m_external) {
                fillDestination(*a->mutable_busyexternal(), *busy->m_external);
                fillDestination(*a->mutable_notregisteredexternal(), *busy->m_external);
            }
        }
        klv(session, QStringLiteral("updating AVAILABLE timeout:[%1] ringmobile:%2 multiplecalls:%3")
                         .arg(timeout)
                         .arg(av->m_bRingMyMobile ? int(*av->m_bRingMyMobile) : -1)
                         .arg(av->m_bAcceptMultipleCalls ? int(*av->m_bAcceptMultipleCalls) : -1));
    }
    if (const auto& away = p.m_away) {
        auto* w = item.mutable_away();
        // Fills the internal or the external half of the away rules, picked by the flag. It
        // captures the locals by reference, so it must not outlive this block.
        auto fillSet = [&](const std::shared_ptr<FwProfileAwaySet>& set, bool internal) {
            if (!set) {
                return;
            }
            // The flag is the inverse of m_bSendToVMOO, and an unset value counts as false: unset
            // or false gives allHours true, true gives allHours false.
            const bool allHours = !set->m_bSendToVMOO.value_or(false);
            internal ? w->set_allhoursinternal(allHours) : w->set_allhoursexternal(allHours);
            QString number;
            int type = -1;
            // The mutable_ call creates the rule in the message, so it is made only when there is
            // a destination to put in it.
            if (set->m_destination) {
                ForwardDestination* d = internal ? w->mutable_internalrule() : w->mutable_externalrule();
                fillDestination(*d, *set->m_destination);
                number = set->m_destination->m_number;
                // Read back from the message, so the log shows the type as sent: a destination
                // without a type logs 0, and -1 means there was no destination.
                type = d->fwdtype();
            }
            klv(session, QStringLiteral("updating AWAY %1 with nr:[%2] type:%3")
                             .arg(internal ? QStringLiteral("internal") : QStringLiteral("external"), number)
                             .arg(type));
        };
        fillSet(away->m_internal, true);
        fillSet(away->m_external, false);
    }
}

// The display shows a chosen profile at once; when the PBX did not take it (or did not say), it goes back
// to the one the PBX mirrors: a change the PBX did make comes back on the stream anyway.
void showMirroredProfile() {
    // The manager may be absent, in which case there is no display to set back.
    if (FwProfileManager* manager = QKHub::instance().fwProfileManager()) {
        manager->onQKProfileChangeFailed();
    }
}

// One own-state command: its answer is an acknowledgement, a refusal of which the hub is told about (a
// failure without an answer the channel tells itself).
bool changeOwnState(QKSession& session, const QString& name, int messageId, QKSession::Compose compose,
                    bool profileShown) {
    // `compose` fills the request, and the two handlers deal with an answer and with a failure to
    // get one. `profileShown` must be true for the commands whose profile is already on display,
    // as only then is there something to set back. The returned bool is that of startCall, not the
    // PBX's verdict, which comes later through the handlers.
    return session.startCall(
        QStringLiteral("requesting %1").arg(name), name, messageId, std::move(compose),
        [name, profileShown](QKSession& s, const GenericMessage* answer, int id) {
            // A null answer is not read and counts as no refusal here.
            const auto refused = answer ? QKSession::refusalOf(*answer, id) : std::nullopt;
            if (!refused) {
                return;
            }
            klv(s.number(), QStringLiteral("HTTP %1 %2").arg(name, refused->detail));
            if (profileShown) {
                showMirroredProfile();
            }
            QKHub::instance().onQKCommandFailed(name, *refused);
        },
        [profileShown](const QKCommandFailure&) {
            if (profileShown) {
                showMirroredProfile();
            }
        });
}

}  // namespace

// Sends the profile's own message and no override. The null test has to come first, since the
// message is read through the pointer.
bool QKSession::cmdSetFwProfile(const FwProfilePtr& profile) {
    return profile && cmdSetFwProfile(profile, profile->m_strMessage, false);
}

bool QKSession::cmdSetFwProfile(const FwProfilePtr& profile, const QString& message, bool isOverride) {
    if (!profile) {
        return false;
    }
    const int32_t id = profile->m_id;
    // The id and the expiry are copied now, so the request carries the values of this moment even
    // if the profile or the directory changes before it is composed.
    const QDateTime expiry = isOverride ? m_directory->overrideExpiry : QDateTime();
    klv(m_nSession, QStringLiteral("Set FwProfile %1").arg(id));
    return changeOwnState(
        *this, QStringLiteral("ChangeFwProfile"), 103,
        [id, message, isOverride, expiry](QKSession&, GenericMessage& msg) {
            auto* req = msg.mutable_changestatus();
            // Set unconditionally, unlike in an update: a null message goes out as an empty
            // string.
            req->set_profileid(id);
            req->set_custommessage(message.toStdString());
            if (isOverride) {
                req->set_overrideprofileaction(OverrideSet);
                auto* t = req->mutable_overrideexpiresatutctime();
                // With no valid expiry the time message is still present, but none of its fields
                // are set.
                if (expiry.isValid()) {
                    // Date and time must both come from the converted value, because the
                    // conversion can change the day: 01:30 on 2 March at UTC+2 goes out as 23:30
                    // on 1 March.
                    const QDateTime u = expiry.toUTC();
                    t->set_year(u.date().year());
                    t->set_month(u.date().month());
                    t->set_day(u.date().day());
                    t->set_hour(u.time().hour());
                    t->set_minute(u.time().minute());
                    t->set_second(u.time().second());
                }
            }
        },
        true);
}

// A negative profile id ends the running override, and `minutes` then goes only into the log.
// Otherwise the override is given as a duration, not as the end time that cmdSetFwProfile sends.
bool QKSession::cmdSetProfileOverride(int32_t profileId, int32_t minutes) {
    klv(m_nSession, QStringLiteral("override profile %1 for %2 minutes").arg(profileId).arg(minutes));
    return changeOwnState(
        *this, QStringLiteral("ChangeProfileOverride"), 103,
        [profileId, minutes](QKSession&, GenericMessage& msg) {
            auto* req = msg.mutable_changestatus();
            if (profileId < 0) {
                req->set_overrideprofileaction(OverrideEnd);
                return;
            }
            req->set_profileid(profileId);
            req->set_overrideprofileaction(OverrideSet);
            // The duration goes out in seconds and the attached data repeats it in minutes: 90
            // gives 5400 and "90".
            req->set_overrideexpiresseconds(minutes * 60);
            req->set_overrideattacheddata(std::to_string(minutes));
        },
        true);
}

// Sends the rules of one profile without making it the current one, so a refusal leaves the
// displayed choice alone.
bool QKSession::cmdUpdateFwProfile(const FwProfilePtr& profile) {
    if (!profile) {
        return false;
    }
    klv(m_nSession, QStringLiteral("Update FwProfile %1").arg(profile->m_id));
    // The lambda shares ownership of the profile and reads it only when the request is composed,
    // so the object stays alive until then and edits made before that moment are sent too.
    return changeOwnState(
        *this, QStringLiteral("UpdateFwProfile"), 108,
        [profile](QKSession& s, GenericMessage& msg) {
            auto* update = msg.mutable_updatefwdprofiles()->mutable_update();
            update->set_action(Updated);
            fillUpdate(s.number(), *profile, *update->add_items());
        },
        false);
}

// Asking for the state already in force succeeds without a request. m_bQueueLoggedIn is not
// changed here, so a second call made before the PBX reports the change sends the request again.
bool QKSession::cmdSetQueueLoggedIn(bool loggedIn) {
    if (loggedIn == m_bQueueLoggedIn) {
        return true;
    }
    klv(m_nSession, QStringLiteral("Set Queue Status %1").arg(int(loggedIn)));
    return changeOwnState(
        *this, QStringLiteral("ChangeQueueStatus"), 103,
        [loggedIn](QKSession&, GenericMessage& msg) {
            msg.mutable_changestatus()->set_queuestatus(loggedIn);
        },
        false);
}

// Does not compare with the current state: each call starts a request.
bool QKSession::cmdChangeDND(bool dnd) {
    return changeOwnState(
        *this, QStringLiteral("ChangeDND"), 103,
        [dnd](QKSession&, GenericMessage& msg) { msg.mutable_changestatus()->set_dnd(dnd); }, false);
}

// Like the two setters below, it reads the account's whole settings, changes one field and writes
// them all back, so the other fields keep their values. If the settings cannot be read nothing is
// written, as the defaults in `s` would overwrite them.
bool QKSession::idleSetUse(bool use) {
    QKAccounts& accounts = QKAccounts::instance();
    QKIdleSettings s;
    if (!accounts.idleSettings(m_strAccountKey, s)) {
        return false;
    }
    s.use = use;
    return accounts.setIdleSettings(m_strAccountKey, s);
}

bool QKSession::idleSetProfile(int profileType) {
    QKAccounts& accounts = QKAccounts::instance();
    QKIdleSettings s;
    if (!accounts.idleSettings(m_strAccountKey, s)) {
        return false;
    }
    s.profileType = profileType;
    return accounts.setIdleSettings(m_strAccountKey, s);
}

// The value is stored as given, negative ones included; getIdleTimeout does the clamping.
bool QKSession::idleSetTimeout(int minutes) {
    QKAccounts& accounts = QKAccounts::instance();
    QKIdleSettings s;
    if (!accounts.idleSettings(m_strAccountKey, s)) {
        return false;
    }
    s.timeoutMinutes = minutes;
    return accounts.setIdleSettings(m_strAccountKey, s);
}

// Gives 0 when the settings cannot be read, when no current profile has arrived yet, or when the
// idle switch is off.
int QKSession::getIdleTimeout() const {
    QKIdleSettings s;
    // The read comes first in the condition because `s.use` means something only once it has
    // succeeded.
    if (!QKAccounts::instance().idleSettings(m_strAccountKey, s) || !m_directory->gotCurrentProfile ||
        !s.use) {
        return 0;
    }
    // A stored -5 is reported as 0, a stored 15 as 15.
    return std::max(0, s.timeoutMinutes);
}

// The result tells whether the idle switch is on, not merely whether the read worked. False with
// the outputs filled means switched off; false with them untouched means the settings could not be
// read. Either pointer may be null, and the timeout is not clamped here.
bool QKSession::getIdleParams(int* profileType, int* timeout) const {
    QKIdleSettings s;
    if (!QKAccounts::instance().idleSettings(m_strAccountKey, s)) {
        return false;
    }
    if (profileType)
        *profileType = s.profileType;
    if (timeout)
        *timeout = s.timeoutMinutes;
    return s.use;
}
