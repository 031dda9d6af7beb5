/*
 * Mirrors the user's forwarding profiles as the session reports them and tells the views what to
 * show. A full list replaces m_profiles, later updates are merged into the same objects, and
 * m_currentProfile points at the one in force, picked by the plain or the override id. Choosing a
 * profile only sends a command and shows the choice; the pointer moves when an id comes back. The
 * chat permissions and the idle switch read that same pointer.
 */
#include "app/model/FwProfileManager.h"

#include "app/core/Tools.h"
#include "app/model/PresenceItem.h"
#include "app/model/RecordText.h"

#include "app/core/CoreLog.h"

namespace {

// The order is shared: a profile type is the index plus one, statusImage's two tables follow it,
// and the chat permissions test the bare indexes. Moving an entry means changing all of them.
const char* const kKeys[] = {"Available", "Away", "Out of office", "Custom 1", "Custom 2"};

// 0..4 for the five keys, -1 otherwise.
int keyIndex(const QString& key) {
    if (key.isNull())
        return -1;
    for (int i = 0; i < 5; ++i) {
        if (key == QLatin1String(kKeys[i]))
            return i;
    }
    return -1;
}

// keyIdx must be 0 to 4, as it indexes the tables unchecked; callers deal with keyIndex's -1
// first.
ImageRef statusImage(int keyIdx, bool puppet) {
    static const ModelImage plain[] = {ModelImage::StatusAvailable, ModelImage::StatusAway,
                                       ModelImage::StatusOutOfOffice, ModelImage::StatusCustom1,
                                       ModelImage::StatusCustom2};
    static const ModelImage pup[] = {ModelImage::PuppetAvailable, ModelImage::PuppetAway,
                                     ModelImage::PuppetOutOfOffice, ModelImage::PuppetCustom1,
                                     ModelImage::PuppetCustom2};
    return ImageRef::ofRole(puppet ? pup[keyIdx] : plain[keyIdx]);
}

QString keyOf(const FwProfilePtr& p) {
    return p ? p->m_strKey2 : QString();
}

}  // namespace

// Types count from 1: type 1 gives "Available", type 5 "Custom 2", and 0 or 6 a null string, which
// getFwProfileByType takes as no profile.
QString FwProfileManager::getProfileKey(int type) {
    if (type < 1 || type > 5)
        return {};
    return QString::fromLatin1(kKeys[type - 1]);
}

// Entries are dereferenced unchecked, so m_profiles must hold no null pointers.
FwProfilePtr FwProfileManager::getFwProfileById(int32_t id) const {
    for (const FwProfilePtr& p : m_profiles) {
        if (p->m_id == id)
            return p;
    }
    return nullptr;
}

FwProfilePtr FwProfileManager::getFwProfileByKey(const QString& key) const {
    for (const FwProfilePtr& p : m_profiles) {
        if (tools::stringEquals(p->m_strKey2, key))
            return p;
    }
    return nullptr;
}

FwProfilePtr FwProfileManager::getFwProfileByType(int type) const {
    const QString key = getProfileKey(type);
    return key.isNull() ? nullptr : getFwProfileByKey(key);
}

bool FwProfileManager::isFwProfileSelected(const FwProfilePtr& profile) const {
    return m_currentProfile && m_currentProfile == profile;
}

ImageRef FwProfileManager::getFwProfileImageByStatus(const QString& key) {
    const int i = keyIndex(key);
    return i < 0 ? ImageRef{} : statusImage(i, false);
}

ImageRef FwProfileManager::getFwProfileImage(const FwProfilePtr& profile) const {
    const FwProfilePtr p = profile ? profile : m_currentProfile;
    return p ? getFwProfileImageByStatus(p->m_strKey2) : ImageRef{};
}

ImageRef FwProfileManager::getFwCurrentProfileImage() const {
    // The connection comes before the profile: no session, state 0 or waking up shows offline, and
    // other states but 4 show away. Only in state 4 does the profile decide, with available
    // standing in until one is known.
    if (!ModelServices::instance().hasSession() || ModelServices::instance().sessionState() == 0 ||
        ModelServices::instance().isWakingUp()) {
        return ImageRef::ofRole(ModelImage::StatusOffline);
    }
    if (ModelServices::instance().sessionState() != 4)
        return ImageRef::ofRole(ModelImage::StatusAway);
    if (!m_currentProfile)
        return ImageRef::ofRole(ModelImage::StatusAvailable);
    return getFwProfileImageByStatus(m_currentProfile->m_strKey2);
}

ImageRef FwProfileManager::getFwProfileImageForPresence(const PresenceItem* item, bool asPuppet) {
    const ImageRef offline =
        ImageRef::ofRole(asPuppet ? ModelImage::PuppetOffline : ModelImage::StatusOffline);
    // The order of the checks is the priority: a registered user who is both busy and on DND shows
    // as busy. Unset flags count as false, so an unknown registration shows as offline.
    if (!item || !item->bRegistered.value_or(false))
        return offline;
    if (item->bBusy.value_or(false)) {
        return ImageRef::ofRole(asPuppet ? ModelImage::PuppetBusy : ModelImage::StatusBusy);
    }
    if (item->bDND.value_or(false))
        return ImageRef::ofRole(asPuppet ? ModelImage::PuppetDnd : ModelImage::StatusDnd);
    const int i = keyIndex(item->getRealProfileInternalName());
    return i < 0 ? offline : statusImage(i, asPuppet);
}

bool FwProfileManager::canShowIncomingChatWindow() const {
    if (!m_currentProfile)
        return false;
    const int i = keyIndex(m_currentProfile->m_strKey2);
    // Blocks Out of office (2) and Custom 2 (4). A key outside the five gives -1 and passes here,
    // while canPlayChatSound refuses it.
    return i != 2 && i != 4;
}

bool FwProfileManager::canPlayChatSound() const {
    if (!m_currentProfile)
        return false;
    const int i = keyIndex(m_currentProfile->m_strKey2);
    return i == 0 || i == 1 || i == 3;
}

void FwProfileManager::selectFwProfile(int type) {
    FwProfilePtr p = getFwProfileByType(type);
    if (!p)
        return;
    // The choice is shown without waiting for an answer. m_currentProfile is not set here, which
    // lets onQKProfileChangeFailed put the profile in force back on screen.
    ModelServices::instance().cmdSetFwProfile(p, p->m_strMessage, false, false);
    ModelServices::instance().displayGotFwProfile(p);
}

void FwProfileManager::selectFwProfile2(int type, const QString& msg, bool isOverride) {
    FwProfilePtr p = getFwProfileByType(type);
    if (!p)
        return;
    ModelServices::instance().cmdSetFwProfile(p, msg, isOverride, true);
    ModelServices::instance().displayGotFwProfile(p);
}

void FwProfileManager::getMyProfile() {
    if (m_currentProfile)
        ModelServices::instance().displayGotFwProfile(m_currentProfile);
}

void FwProfileManager::onQKGotProfileList(std::vector<FwProfilePtr> list, bool bFull) {
    const int32_t k = m_currentProfile ? m_currentProfile->m_id : -1;
    if (bFull) {
        m_bGotList = true;
        corelog::write(QStringLiteral("KLD: got full profiles for current %1").arg(k));
        m_profiles = std::move(list);
        // The pointer is looked up again by the id saved above, or it would go on pointing at an
        // object of the replaced list. It becomes null when the new list lacks that id.
        m_currentProfile = getFwProfileById(k);
        setProfilesCustomParams();
        return;
    }
    corelog::write(QStringLiteral("KLV: got updated profiles for current %1").arg(k));
    bool currentChanged = false;
    // Merging writes into the existing objects, so m_currentProfile sees the new values without a
    // new lookup. Update entries that are null or have an unknown id are passed over; if an id
    // comes twice, both are merged in order and the later value wins.
    for (const FwProfilePtr& g : m_profiles) {
        bool logged = false;  // one line a profile, however often the update names it
        for (const FwProfilePtr& f : list) {
            if (!f || f->m_id != g->m_id)
                continue;
            if (!logged) {
                logged = true;
                corelog::write(QStringLiteral("KLV: got updated profile %1-%2 [%3]-[%4],[%5]-[%6]")
                                   .arg(f->m_id)
                                   .arg(k)
                                   .arg(g->m_strName, f->m_strName, g->m_strMessage, f->m_strMessage));
            }
            // The test is for null, not empty: an empty but non-null name or message overwrites
            // the old one.
            if (!f->m_strName.isNull())
                g->m_strName = f->m_strName;
            // An update carries only what changed: no message means the message is unchanged.
            if (!f->m_strMessage.isNull())
                g->m_strMessage = f->m_strMessage;
            if (f->m_available) {
                if (!g->m_available) {
                    g->m_available = f->m_available;
                } else {
                    auto& ga = *g->m_available;
                    const auto& fa = *f->m_available;
                    if (fa.m_bRingMyMobile)
                        ga.m_bRingMyMobile = fa.m_bRingMyMobile;
                    if (fa.m_bAcceptMultipleCalls)
                        ga.m_bAcceptMultipleCalls = fa.m_bAcceptMultipleCalls;
                    // Rules merge field by field, but a destination is replaced whole. An update
                    // with only a timeout keeps both stored destinations, while a new m_internal
                    // brings its own number, type and tag.
                    if (ga.m_noAnswer) {
                        if (fa.m_noAnswer) {
                            if (fa.m_noAnswer->m_timeout)
                                ga.m_noAnswer->m_timeout = fa.m_noAnswer->m_timeout;
                            if (fa.m_noAnswer->m_internal)
                                ga.m_noAnswer->m_internal = fa.m_noAnswer->m_internal;
                            if (fa.m_noAnswer->m_external)
                                ga.m_noAnswer->m_external = fa.m_noAnswer->m_external;
                        }
                    } else {
                        ga.m_noAnswer = fa.m_noAnswer;
                    }
                    if (ga.m_busy) {
                        if (fa.m_busy) {
                            if (fa.m_busy->m_internal)
                                ga.m_busy->m_internal = fa.m_busy->m_internal;
                            if (fa.m_busy->m_external)
                                ga.m_busy->m_external = fa.m_busy->m_external;
                        }
                    } else {
                        ga.m_busy = fa.m_busy;
                    }
                }
            }
            if (f->m_away) {
                if (!g->m_away) {
                    g->m_away = f->m_away;
                } else {
                    // gs refers to the profile's own pointer, so a missing set is filled in within
                    // the profile itself.
                    auto mergeSet = [](std::shared_ptr<FwProfileAwaySet>& gs,
                                       const std::shared_ptr<FwProfileAwaySet>& fs) {
                        if (!gs) {
                            gs = fs;
                            return;
                        }
                        if (!fs)
                            return;
                        if (fs->m_bSendToVMOO)
                            gs->m_bSendToVMOO = fs->m_bSendToVMOO;
                        if (fs->m_destination)
                            gs->m_destination = fs->m_destination;
                    };
                    mergeSet(g->m_away->m_internal, f->m_away->m_internal);
                    mergeSet(g->m_away->m_external, f->m_away->m_external);
                }
            }
            if (f->m_id == k)
                currentChanged = true;
        }
    }
    setProfilesCustomParams();
    // Custom names are set before this, so the views get them too. The pointer is tested as well
    // because k is -1 without a current profile, which is also the default id of a profile.
    if (currentChanged && m_currentProfile) {
        ModelServices::instance().fwWindowGotFwProfile(m_currentProfile);
        ModelServices::instance().displayGotFwProfile(m_currentProfile);
    }
}

int32_t FwProfileManager::effectiveId() const {
    return ModelServices::instance().overrideActive() ? m_curOverrideProfileId : m_curProfileId;
}

// The two ids are kept apart so that the end of an override can fall back. With override 5 active,
// a new plain id 2 is stored but 5 stays in force; once the override ends, effectiveId gives 2.
void FwProfileManager::onQKGotProfileId(int32_t id, bool isOverride) {
    if (isOverride) {
        m_curOverrideProfileId = id;
    } else {
        m_curProfileId = id;
    }
    const int32_t eff = effectiveId();
    corelog::write(QStringLiteral("KLD: got profile id: %1, real new profile id: %2").arg(id).arg(eff));
    // The lookup is skipped when the right profile is already in force, yet the views are told
    // again. An id that no profile has leaves null, and the views are not called.
    if (!m_currentProfile || m_currentProfile->m_id != eff)
        m_currentProfile = getFwProfileById(eff);
    if (m_currentProfile) {
        ModelServices::instance().fwWindowGotFwProfile(m_currentProfile);
        ModelServices::instance().displayGotFwProfile(m_currentProfile);
    }
}

void FwProfileManager::onQKProfileChangeFailed() {
    corelog::write(QStringLiteral("KLD: profile change not confirmed, showing profile %1 again")
                       .arg(m_currentProfile ? m_currentProfile->m_id : -1));
    // Without a known profile there is nothing truer to show than the choice.
    if (m_currentProfile) {
        ModelServices::instance().fwWindowGotFwProfile(m_currentProfile);
        ModelServices::instance().displayGotFwProfile(m_currentProfile);
    }
}

void FwProfileManager::onQKCurrentProfileOverrideChanged() {
    ModelServices::instance().fwWindowOverrideChanged();
    if (ModelServices::instance().hasSession()) {
        // With no override active, -1 clears the stored override id, and effectiveId then falls
        // back to m_curProfileId.
        onQKGotProfileId(
            ModelServices::instance().overrideActive() ? ModelServices::instance().overrideProfileId() : -1,
            true);
    }
}

void FwProfileManager::onQKGotCustomParams(const QByteArray& custom1, const QByteArray& custom2) {
    if (!custom1.isEmpty())
        m_custom1name = recordtext::cut(QString::fromUtf8(custom1));
    if (!custom2.isEmpty())
        m_custom2name = recordtext::cut(QString::fromUtf8(custom2));
    setProfilesCustomParams();
}

void FwProfileManager::onQKGotExtensions() {
    // The tags tell system extensions from other numbers, so they are worked out again when the
    // extensions arrive.
    for (const FwProfilePtr& p : m_profiles)
        p->setFwBuffers();
}

// Runs after a list, an update or new names, so names and profiles may come in either order. A
// name not yet received is null, and getName then falls back to m_strName.
void FwProfileManager::setProfilesCustomParams() {
    for (const FwProfilePtr& p : m_profiles) {
        if (p->m_strKey2 == QLatin1String("Custom 1")) {
            p->m_strAltName = m_custom1name;
        } else if (p->m_strKey2 == QLatin1String("Custom 2")) {
            p->m_strAltName = m_custom2name;
        }
    }
    if (m_bGotList)
        ModelServices::instance().fwWindowReloadProfiles();
    if (m_currentProfile)
        ModelServices::instance().displayGotFwCustomParams(m_currentProfile);
}

void FwProfileManager::onEnterIdle() {
    if (!m_currentProfile) {
        corelog::write(QStringLiteral("APP: checking enter idle - ignored, no profile"));
        return;
    }
    if (m_currentProfile->m_strKey2 != QLatin1String("Available")) {
        corelog::write(
            QStringLiteral("APP: checking enter idle - ignored, current profile not in Available"));
        return;
    }
    if (m_bIsInIdle) {
        corelog::write(QStringLiteral("APP: checking enter idle - ignored, already in Idle"));
        return;
    }
    // Raised before the request, so a second call that still finds Available in force stops at the
    // check above. Without a session the type is 2, Away.
    m_bIsInIdle = true;
    corelog::write(QStringLiteral("APP: entering Idle"));
    ModelServices::instance().selectFwProfile(
        ModelServices::instance().hasSession() ? ModelServices::instance().idleProfileType() : 2);
}

void FwProfileManager::onExitIdle() {
    if (!m_currentProfile) {
        corelog::write(QStringLiteral("APP: checking exit idle - ignored, no profile"));
        return;
    }
    if (!m_bIsInIdle) {
        corelog::write(QStringLiteral("APP: checking exit idle - ignored, not in idle"));
        return;
    }
    // The flag drops even when the profile is then left alone. With idle type 2, Away goes back to
    // type 1, but a switch to Custom 1 made in the meantime stays.
    m_bIsInIdle = false;
    const QString key = getProfileKey(
        ModelServices::instance().hasSession() ? ModelServices::instance().idleProfileType() : 2);
    if (tools::stringEquals(keyOf(m_currentProfile), key)) {
        corelog::write(QStringLiteral("APP: exiting Idle"));
        ModelServices::instance().selectFwProfile(1);
    } else {
        corelog::write(QStringLiteral("APP: checking exit idle - ignored, is in %1 state").arg(key));
    }
}

// The custom names are kept, and setProfilesCustomParams puts them on the profiles of the next
// list.
void FwProfileManager::onSessionClosed() {
    m_currentProfile.reset();
    m_curProfileId = -1;
    m_curOverrideProfileId = -1;
    m_profiles.clear();
}
