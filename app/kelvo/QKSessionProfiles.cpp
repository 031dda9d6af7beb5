// The user's own extension record, the forwarding-profile list built from it and the system parameters.
#include <array>

#include "app/core/ToolsData.h"
#include "app/kelvo/KelvoLog.h"
#include "app/kelvo/QKDirectory.h"
#include "app/kelvo/QKHub.h"
#include "app/kelvo/QKSession.h"
#include "app/kelvo/QKSessionHandlers.h"
#include "app/kelvo/QKText.h"
#include "app/kelvo/QKViews.h"
#include "app/model/FwProfileManager.h"
#include "app/schema/GenericMessage.pb.h"

using kelvo::klv;
using namespace Kelvo::Notifications;

namespace {

// A PBX has five forwarding profiles; an update is merged profile by profile against the list, so the list
// taken from one message is bounded.
constexpr int kMostProfiles = 100;

// The position in this array is the position in the list. The texts are compared with m_strKey2,
// the profile's own name, so a profile the user has renamed still finds its place.
const std::array<QString, 5> kProfileOrder = {QStringLiteral("Available"), QStringLiteral("Away"),
                                              QStringLiteral("Out of office"), QStringLiteral("Custom 1"),
                                              QStringLiteral("Custom 2")};

// The leading decimal number of a text; 0 without one.
int32_t leadingNumber(const std::string& s) {
    // Counting in 64 bits leaves room for the one digit that may overshoot: the loop stops once n
    // reaches INT32_MAX, and the result is capped. " 45 min" gives 45, "-5" gives 0, and
    // "99999999999" stops after ten digits and gives 2147483647.
    int64_t n = 0;
    size_t i = 0;
    while (i < s.size() && s[i] == ' ') {
        ++i;
    }
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9' && n < INT32_MAX; ++i) {
        n = n * 10 + (s[i] - '0');
    }
    return int32_t(std::min<int64_t>(n, INT32_MAX));
}

// A field missing from the message keeps the value a newly created destination has.
FwProfileDestPtr destination(const ForwardDestination& d) {
    FwProfileDestPtr dest = FwProfileDest::create();
    if (d.has_fwdtype()) {
        dest->m_type = int32_t(d.fwdtype());
    }
    if (d.has_number()) {
        dest->m_number = recordText(d.number());
    }
    return dest;
}

std::shared_ptr<FwProfileAwaySet> awaySet(bool hasAll, bool all, bool hasRule,
                                          const ForwardDestination& rule) {
    auto set = std::make_shared<FwProfileAwaySet>();
    if (hasAll) {
        // The flag is stored inverted: all true gives m_bSendToVMOO false. When it is absent, the
        // set keeps its default.
        set->m_bSendToVMOO = !all;
    }
    // A rule that is present but has neither type nor number leaves m_destination unset, so an
    // empty rule does not look like a real destination.
    if (hasRule && (rule.has_fwdtype() || rule.has_number())) {
        set->m_destination = destination(rule);
    }
    return set;
}

// Turns one profile record into the form the profile manager takes. Parts the record lacks are
// left unset, so an update can be told apart from a change to an empty value.
FwProfilePtr buildProfile(const ForwardingProfile& item) {
    auto p = std::make_shared<FwProfile>();
    p->m_id = item.id();
    if (!item.name().empty()) {
        // The name serves both as the shown text and as the key. A custom name then replaces only
        // the shown text: with name "Custom 1" and custom name "Lunch", m_strName is "Lunch" while
        // m_strKey2 stays "Custom 1", which the ordering relies on.
        p->m_strName = recordText(item.name());
        p->m_strKey2 = p->m_strName;
    }
    if (!item.customname().empty()) {
        p->m_strName = recordText(item.customname());
    }
    if (!item.custommessage().empty()) {
        p->m_strMessage = recordText(item.custommessage());
    }
    if (item.has_available()) {
        const AvailableFPType& a = item.available();
        auto av = std::make_shared<FwProfileAvailable>();
        if (a.has_ringmymobile())
            av->m_bRingMyMobile = a.ringmymobile();
        if (a.has_usephonebusystatus())
            av->m_bAcceptMultipleCalls = a.usephonebusystatus();
        // The no-answer part is created only for a timeout or a destination; without them
        // m_noAnswer stays unset.
        if (a.has_noanswertimeout() || a.has_noanswerexternal() || a.has_noanswerinternal()) {
            auto na = std::make_shared<FwProfileAvNoAnswer>();
            // Absent stays absent: an update without a timeout keeps the stored one.
            if (a.has_noanswertimeout())
                na->m_timeout = a.noanswertimeout();
            if (a.has_noanswerinternal()) {
                na->m_internal = destination(a.noanswerinternal());
                // This flag is held by the internal destination, so it is read only when that
                // destination is present. The busy part below works the same way.
                if (a.has_noanswerallcalls())
                    na->m_internal->m_bDoNotForward = a.noanswerallcalls();
            }
            if (a.has_noanswerexternal())
                na->m_external = destination(a.noanswerexternal());
            av->m_noAnswer = na;
        }
        if (a.has_busyinternal() || a.has_busyexternal()) {
            auto busy = std::make_shared<FwProfileAvBusy>();
            if (a.has_busyinternal()) {
                busy->m_internal = destination(a.busyinternal());
                if (a.has_busyallcalls())
                    busy->m_internal->m_bDoNotForward = a.busyallcalls();
            }
            if (a.has_busyexternal())
                busy->m_external = destination(a.busyexternal());
            av->m_busy = busy;
        }
        p->m_available = av;
    }
    if (item.has_away()) {
        const AwayFPType& w = item.away();
        auto away = std::make_shared<FwProfileAway>();
        if (w.has_allhoursinternal() || w.has_internalrule()) {
            away->m_internal = awaySet(w.has_allhoursinternal(), w.allhoursinternal(), w.has_internalrule(),
                                       w.internalrule());
        }
        if (w.has_allhoursexternal() || w.has_externalrule()) {
            away->m_external = awaySet(w.has_allhoursexternal(), w.allhoursexternal(), w.has_externalrule(),
                                       w.externalrule());
        }
        p->m_away = away;
    }
    // Called last, once the available and away parts have been attached.
    p->setFwBuffers();
    return p;
}

}  // namespace

// Applies the user's own extension record, which may hold any part of the information: each block
// runs only when its field is present, and what is absent keeps its earlier value.
void QKSession::applyMyExtensionInfo(const MyExtensionInfo& info) {
    QKDirectory& dir = *m_directory;
    QKHub& hub = QKHub::instance();
    FwProfileManager* manager = hub.fwProfileManager();
    if (info.has_mobilenumber()) {
        m_strMobile = recordText(info.mobilenumber());
    }
    if (info.has_queuestatus()) {
        m_bQueueLoggedIn = info.queuestatus();
        hub.onQueueLoggedInChanged();
    }
    // The list goes to the manager before the current profile's id, so an id sent together with
    // its profiles does not arrive ahead of them.
    if (info.has_myprofiles()) {
        onGotProfileList(info.myprofiles(), info.myprofiles().items_size());
    }
    if (info.has_currentprofile()) {
        if (manager) {
            manager->onQKGotProfileId(info.currentprofile(), false);
        }
        // Set even when there is no manager: it records that the PBX has named a current profile.
        dir.gotCurrentProfile = true;
    }
    if (info.has_email()) {
        m_strEmail = recordText(info.email());
    }
    // The voicemail box rides along: its new-message count is what the display shows.
    if (info.has_voicemailbox()) {
        onGotVoicemails(info.voicemailbox(), info.voicemailbox().action());
    }
    // The private conference's members, as the PBX's bridge reports them: whether the user has one decides
    // what the in-call panel's Conference button does with the next call.
    if (info.has_privateconference()) {
        onGotConferenceInfo(info.privateconference(), info.privateconference().items_size());
    }
    if (info.has_missedcallscount()) {
        klv(m_nSession, QStringLiteral("notified we have %1 missed calls").arg(info.missedcallscount()));
        hub.onSIPMissedCall(info.missedcallscount());
    }
    bool linksChanged = false;
    if (info.has_quickmeetinglink()) {
        const QString link = recordText(info.quickmeetinglink(), recordtext::kNote);
        // The comparison must come before the assignment below, or the old and new link would
        // always be equal. The result is gathered over both links, so one event at the end covers
        // them.
        linksChanged = linksChanged || link != dir.quickMeetingLink;
        dir.quickMeetingLink = link;
    }
    if (info.has_quickmeetingopenlink()) {
        const QString link = recordText(info.quickmeetingopenlink(), recordtext::kNote);
        linksChanged = linksChanged || link != dir.quickMeetingOpenLink;
        dir.quickMeetingOpenLink = link;
    }
    if (info.has_wmprivaterooms()) {
        dir.wmPrivateRooms = info.wmprivaterooms();
    }
    if (info.has_sharedblfs()) {
        onGotBLFs(QString::fromStdString(info.sharedblfs()));
    }
    if (info.has_connections()) {
        onGotMyLocalConnections(info.connections());
    }
    if (info.has_allowcontrolownrecordings()) {
        dir.allowControlOwnRecordings = info.allowcontrolownrecordings();
    }
    // Called without a check here, as it looks for its own fields and does nothing when none is
    // present.
    processCurrentProfileOverride(info);
    const QString first = recordText(info.firstname());
    const QString last = recordText(info.lastname());
    // With both parts the name is "First Last", with one it is that part alone. If neither is
    // there, the stored name stays, so a partial record does not blank it.
    if (!first.isEmpty() && !last.isEmpty()) {
        dir.fullName = first + QLatin1Char(' ') + last;
    } else if (!first.isEmpty() || !last.isEmpty()) {
        dir.fullName = first.isEmpty() ? last : first;
    }
    if (linksChanged) {
        hub.extensionInfoChanged();
    }
}

// Stores the override fields one by one and tells the manager once, after the last, so that it
// does not see a new profile id next to an old expiry time from the same message.
void QKSession::processCurrentProfileOverride(const MyExtensionInfo& info) {
    QKDirectory& dir = *m_directory;
    bool any = false;
    if (info.has_hascurrentprofileoverride()) {
        dir.overrideActive = info.hascurrentprofileoverride();
        any = true;
    }
    if (info.has_currentprofileoverride()) {
        dir.overrideProfileId = info.currentprofileoverride();
        any = true;
    }
    if (info.has_overrideexpiresatutctime()) {
        const DateTime& t = info.overrideexpiresatutctime();
        // The parts are taken as UTC, so display code has to convert to local time. Parts that
        // form no real date give an invalid QDateTime.
        dir.overrideExpiry =
            QDateTime(QDate(t.year(), t.month(), t.day()), QTime(t.hour(), t.minute(), t.second()), Qt::UTC);
        any = true;
    }
    if (info.has_overrideattacheddata()) {
        // The length comes as text; one that does not start with a number sets the minutes to 0.
        dir.overrideMinutes = leadingNumber(info.overrideattacheddata());
        any = true;
    }
    if (any) {
        if (FwProfileManager* manager = QKHub::instance().fwProfileManager()) {
            manager->onQKCurrentProfileOverrideChanged();
        }
    }
}

// Takes a full list or an update; a list with another action, or with none, is ignored as a whole.
void QKSession::onGotProfileList(const ForwardingProfiles& list, int count) {
    if (!list.has_action() || (list.action() != FullUpdate && list.action() != Updated)) {
        return;
    }
    const bool full = list.action() == FullUpdate;
    std::vector<FwProfilePtr> profiles;
    if (std::min(count, list.items_size()) > kMostProfiles) {
        klv(m_nSession, QStringLiteral("only the first %1 forwarding profiles read").arg(kMostProfiles));
    }
    // Three limits hold together: with a count of 5 and only 3 records, 3 are read, and never more
    // than kMostProfiles.
    for (int i = 0; i < count && i < list.items_size() && i < kMostProfiles; ++i) {
        const ForwardingProfile& item = list.items(i);
        // Records that carry default hours or exceptions are left out, so the result can be
        // shorter than the received list; the test for five profiles below counts what remains.
        if (item.has_defaulthours() || item.has_exceptions()) {
            continue;
        }
        profiles.push_back(buildProfile(item));
    }
    // Reorder only when the five records carry exactly the five known keys: anything else keeps the received
    // order, so the list never holds a hole.
    if (full && profiles.size() == kProfileOrder.size()) {
        std::vector<FwProfilePtr> ordered(kProfileOrder.size());
        bool exact = true;
        for (const FwProfilePtr& p : profiles) {
            const auto at = std::find(kProfileOrder.begin(), kProfileOrder.end(), p->m_strKey2);
            const size_t index = size_t(at - kProfileOrder.begin());
            // The end test must come first: for an unknown key the index is 5, one past the last
            // slot. A filled slot means a repeated key, such as two "Away" records. Five profiles
            // without either case fill all five slots.
            if (at == kProfileOrder.end() || ordered[index]) {
                exact = false;
                break;
            }
            ordered[index] = p;
        }
        if (exact) {
            profiles = std::move(ordered);
        }
    }
    if (FwProfileManager* manager = QKHub::instance().fwProfileManager()) {
        // The flag tells the manager whether this is the complete list or only the profiles to
        // merge into it. The list is moved, so it must not be used after this call.
        manager->onQKGotProfileList(std::move(profiles), full);
    }
}

void QKSession::onGotSystemParams(const ResponseSystemParameters& params) {
    QKDirectory& dir = *m_directory;
    // Remembered for the test at the end, where the handlers are told only after the other
    // parameters have been stored.
    const bool chatBefore = dir.chatAllowed;
    if (params.has_intercomdialcode())
        m_strIntercomDialCode = recordText(params.intercomdialcode());
    if (params.has_vmaildialcode())
        m_strVmailDialCode = recordText(params.vmaildialcode());
    if (params.has_chatisenabled()) {
        const bool was = dir.chatAllowed;
        dir.chatAllowed = params.chatisenabled();
        m_bChatAllowed = dir.chatAllowed;  // the chat requests' gate follows the PBX
        klv(m_nSession, QStringLiteral("got chat allowed:[%1]").arg(int(dir.chatAllowed)));
        // The PBX may send the same setting again; the chat manager hears of it only when the
        // value has really changed.
        if (was != dir.chatAllowed) {
            if (QKChatManager* chat = QKViewSlots::instance().chat) {
                chat->onChatRightsChanged();
            }
        }
    }
    if (params.has_webmeetinguri())
        m_strWebMeetingUri = recordText(params.webmeetinguri(), recordtext::kNote);
    if (params.has_webmeetingparameters()) {
        // Read as JSON each time a conference window opens: a text the JSON reader would refuse is not kept.
        const std::string& json = params.webmeetingparameters();
        if (json.size() > size_t(tools::kMaxJsonBytes)) {
            klv(m_nSession, QStringLiteral("web meeting parameters of %1 bytes ignored").arg(json.size()));
            // The old text is dropped as well, so a conference window does not open with
            // parameters the PBX has since replaced.
            dir.webMeetingParameters.clear();
        } else {
            dir.webMeetingParameters = QString::fromStdString(json);
        }
    }
    if (params.has_webmeetingbestmcu())
        dir.webMeetingBestMcu = recordText(params.webmeetingbestmcu());
    // Passed on with each parameters message, even if it has no custom names; the manager then
    // gets the fields' default values.
    if (FwProfileManager* manager = QKHub::instance().fwProfileManager()) {
        manager->onQKGotCustomParams(QByteArray::fromStdString(params.custom1name()),
                                     QByteArray::fromStdString(params.custom2name()));
    }
    if (dir.chatAllowed != chatBefore && m_handlers) {
        m_handlers->onChatRightsChanged(*this);
    }
}

// This and the getters below read the session's directory, which the methods above fill; before
// the first message they return its initial values.
QString QKSession::fullName() const {
    return m_directory->fullName;
}
bool QKSession::chatAllowed() const {
    return m_directory->chatAllowed;
}
bool QKSession::gotCurrentProfile() const {
    return m_directory->gotCurrentProfile;
}
bool QKSession::overrideActive() const {
    return m_directory->overrideActive;
}
int32_t QKSession::overrideProfileId() const {
    return m_directory->overrideProfileId;
}
// Holds 0 when the last attached data had no leading number.
int32_t QKSession::overrideMinutes() const {
    return m_directory->overrideMinutes;
}
// Keeps the last time received: a message that only ends the override does not reset it, so read
// it together with overrideActive().
QDateTime QKSession::overrideExpiry() const {
    return m_directory->overrideExpiry;
}
QString QKSession::quickMeetingLink() const {
    return m_directory->quickMeetingLink;
}
QString QKSession::quickMeetingOpenLink() const {
    return m_directory->quickMeetingOpenLink;
}
bool QKSession::allowControlOwnRecordings() const {
    return m_directory->allowControlOwnRecordings;
}
