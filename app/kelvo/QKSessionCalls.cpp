// Call legs: the user's own legs with their tags and recording state, the mirrored legs of others and the
// queries the switchboard asks of them.
#include <QLocale>
#include <algorithm>

#include "app/core/MainLoop.h"
#include "app/kelvo/KelvoLog.h"
#include "app/kelvo/QKDirectory.h"
#include "app/kelvo/QKHub.h"
#include "app/kelvo/QKListener.h"
#include "app/kelvo/QKSession.h"
#include "app/kelvo/QKText.h"
#include "app/kelvo/QKTimings.h"
#include "app/model/PresenceGroup.h"
#include "app/model/PresenceItem.h"
#include "app/schema/GenericMessage.pb.h"

using kelvo::klv;
using namespace Kelvo::Notifications;

namespace {

// A sort key of the date's fields as received; orders dates, is not a count of seconds.
int64_t dateCompare(const DateTime& d) {
    return int64_t(d.second()) + int64_t(d.minute()) * 60 + int64_t(d.hour()) * 3600 +
           int64_t(d.day()) * 86400 + int64_t(d.month()) * 2678400 + int64_t(d.year()) * 31536000;
}

// A day or month out of range, such as 0, gives an invalid QDateTime rather than an error, which
// is why timeText tests the result before formatting it.
QDateTime utcDate(const DateTime& d) {
    return QDateTime(QDate(d.year(), d.month(), d.day()), QTime(d.hour(), d.minute(), d.second()), Qt::UTC);
}

// Local time of day of a UTC date in the locale's long time style without the zone (hours to seconds).
QString timeText(const DateTime& d) {
    const QDateTime utc = utcDate(d);
    if (!utc.isValid()) {
        return {};
    }
    const QLocale locale;
    // A long format can carry a zone mark, as in "HH:mm:ss t". Taking out the t and trimming the
    // blank it leaves gives "HH:mm:ss".
    const QString format = locale.timeFormat(QLocale::LongFormat).remove(QLatin1Char('t')).trimmed();
    return locale.toString(utc.toLocalTime().time(), format);
}

}  // namespace

// Merges a report into myConnections, keyed by leg id. Only the fields a leg carries are written,
// so a partial update leaves the other values of a known leg as they were. Deletions are logged
// but not announced to the hub.
void QKSession::onGotMyLocalConnections(const LocalConnections& record) {
    auto& own = m_directory->myConnections;
    if (record.action() == Deleted) {
        own.clear();
        klv(m_nSession, QStringLiteral("CLL: deleted all"));
        return;
    }
    for (const LocalConnection& leg : record.items()) {
        if (leg.action() == Deleted) {
            own.erase(leg.id());
            klv(m_nSession, QStringLiteral("CLL: removed [%1]").arg(leg.id()));
            continue;
        }
        // For a known id try_emplace leaves the stored leg untouched and added is false, so one
        // path serves both new and updated legs.
        auto [it, added] = own.try_emplace(leg.id());
        MyLocalConnection& c = it->second;
        c.m_id = leg.id();
        bool changed = added;
        // An empty tag counts as absent and cannot wipe one received earlier.
        if (leg.has_tagqor() && !leg.tagqor().empty()) {
            c.m_tagQor = recordText(leg.tagqor());
            changed = true;
        }
        if (leg.has_recording()) {
            c.m_bIsRecording = leg.recording();
            changed = true;
        }
        if (leg.has_recordingpaused()) {
            c.m_bIsRecPaused = leg.recordingpaused();
            changed = true;
        }
        // A leg without a tag is stored but not announced. If its recording flag comes first and
        // its tag in a later report, that later report announces both.
        if (!changed || c.m_tagQor.isEmpty()) {
            continue;
        }
        klv(m_nSession, QStringLiteral("CLL: %1 [%2][%3] rec:%4 paused:%5")
                            .arg(added ? QStringLiteral("added") : QStringLiteral("updated"))
                            .arg(c.m_id)
                            .arg(c.m_tagQor)
                            .arg(int(c.m_bIsRecording))
                            .arg(int(c.m_bIsRecPaused)));
        // The values are copied into the closure, so the delayed call reports the state as of this
        // update even if the leg changes or is erased meanwhile.
        const QKCallRecordSet set{c.m_id, c.m_bIsRecording, c.m_bIsRecPaused};
        MainLoop::instance().postDelayed(QKTimings::current().listenerDelay, m_listener.get(),
                                         [set] { QKHub::instance().onQKCallRecordSet(set); });
    }
}

// Gives an empty string both for an unknown leg and for one whose tag has not arrived, so a caller
// cannot tell the two apart.
QString QKSession::getLocalConnectionTagQor(int32_t legId) const {
    const auto& own = m_directory->myConnections;
    const auto it = own.find(legId);
    if (it == own.end() || it->second.m_tagQor.isEmpty()) {
        return {};
    }
    return it->second.m_tagQor;
}

// Updates the mirror from one record and counts only the legs in that record, not the whole
// mirror. Ringing legs go to waiting, which may be null, and legs in other states go to the return
// value. With one leg ringing, one dialling and one deleted, waiting is 1 and the result is 1.
int QKSession::onGotLocalConnections(const PresenceItemPtr& item, const LocalConnections& record,
                                     int32_t queue, int32_t agent, int* waiting) {
    // Cleared before the early return below, so the caller gets a defined value on each path.
    if (waiting) {
        *waiting = 0;
    }
    auto& calls = m_directory->activeCalls;
    const auto now = MainLoop::instance().now();
    // Legs whose deletion was lost would stay for the whole session.
    const auto limit = QKTimings::current().legSilenceLimit;
    // The sweep covers the legs of every queue and agent and runs before the empty check, so even
    // a record without legs expires silent ones.
    calls.erase(std::remove_if(calls.begin(), calls.end(),
                               [&](const ActiveCallPtr& c) { return now - c->m_lastSeen > limit; }),
                calls.end());
    if (record.items_size() == 0 || record.action() == Deleted) {
        return 0;
    }
    int counted = 0;
    int ringing = 0;
    for (const LocalConnection& leg : record.items()) {
        // The leg id alone is not the key: the same id under another queue or agent is a separate
        // entry.
        auto found = std::find_if(calls.begin(), calls.end(), [&](const ActiveCallPtr& c) {
            return c->m_id == leg.id() && c->m_queue == queue && c->m_agent == agent;
        });
        if (leg.action() == Deleted) {
            if (found != calls.end()) {
                calls.erase(found);
            }
            continue;
        }
        ActiveCallPtr x;
        if (found == calls.end()) {
            // A partial update of an unknown leg is dropped and not counted, since it would create
            // an entry with most fields unset. Only a full update may add one.
            if (leg.action() != FullUpdate) {
                continue;
            }
            x = std::make_shared<ActiveCall>();
            x->m_id = leg.id();
            x->m_queue = queue;
            x->m_agent = agent;
            calls.push_back(x);
        } else {
            x = *found;
        }
        // Each accepted update restarts the silence period that the sweep above measures.
        x->m_lastSeen = now;
        if (item) {
            x->m_presenceItem = item;
            const auto group = item->group.lock();
            // The item holds its group weakly, so the id is copied while the group can still be
            // reached. onLocalGroupDeleted compares this copy; -1 means there was no group.
            x->m_groupId = group ? group->groupid : -1;
        }
        if (leg.has_callid())
            x->m_callid = leg.callid();
        if (leg.has_isincoming())
            x->m_bIncoming = leg.isincoming();
        if (leg.has_slabreach())
            x->m_bHasSLABreach = leg.slabreach();
        if (leg.has_ownercallerid()) {
            QString name;
            x->m_ownernumber =
                getParsedActiveCallNumber(recordText(leg.ownercallerid()), recordText(leg.ownerdn()), &name);
            // The phonebook name wins; the display name sent with the leg only fills the gap.
            if (name.isEmpty() && leg.has_ownerdisplayname()) {
                name = recordText(leg.ownerdisplayname());
            }
            x->m_ownername = name;
        }
        if (leg.has_otherpartycallerid()) {
            const QString keptNumber = x->m_othernumber;
            const QString keptName = x->m_othername;
            QString name;
            x->m_othernumber = getParsedActiveCallNumber(recordText(leg.otherpartycallerid()),
                                                         recordText(leg.otherpartydn()), &name);
            // While dialling the other party shown does not change.
            if (x->m_state == LegDialing && x->m_othernumber != keptNumber) {
                x->m_othernumber = keptNumber;
                name = keptName;
            }
            if (name.isEmpty() && leg.has_otherpartydisplayname()) {
                name = recordText(leg.otherpartydisplayname());
            }
            x->m_othername = name;
        }
        if (leg.has_startedat()) {
            x->m_start = timeText(leg.startedat());
            x->m_datecomparestart = dateCompare(leg.startedat());
        }
        if (leg.has_answeredat()) {
            x->m_answered = timeText(leg.answeredat());
            x->m_dtAnswered = utcDate(leg.answeredat()).toLocalTime();
            x->m_datecompareanswered = dateCompare(leg.answeredat());
        }
        if (leg.has_state())
            x->m_state = leg.state();
        if (leg.has_otherpartytype())
            x->m_dnOther = leg.otherpartytype();
        // Uses the stored state, so a leg whose update carries no state is counted by the last one
        // known.
        if (x->m_state == LegRinging) {
            ++ringing;
        } else {
            ++counted;
        }
    }
    if (waiting) {
        *waiting = ringing;
    }
    return counted;
}

void QKSession::onLocalGroupDeleted(const BridgePtr& bridge, int32_t groupId) {
    if (!bridge || !bridge->m_bLocal) {
        return;
    }
    auto& calls = m_directory->activeCalls;
    calls.erase(std::remove_if(calls.begin(), calls.end(),
                               [groupId](const ActiveCallPtr& c) {
                                   // Legs that never got a presence item are left alone, whatever
                                   // their group id.
                                   return c->m_presenceItem && c->m_groupId == groupId;
                               }),
                calls.end());
}

// Returns the number to show and, if name is given, the phonebook name or an empty string. With a
// dn, the contact found also supplies the number as its full extension; without one, the caller id
// is returned unchanged and the lookup serves the name only.
QString QKSession::getParsedActiveCallNumber(const QString& callerId, const QString& dn,
                                             QString* name) const {
    QString number = callerId;
    bool named = false;
    if (!dn.isEmpty()) {
        // Caller id 100 with dn 200 is looked up as "100@200"; when both are 100 the key is plain
        // "100".
        const QString key = callerId == dn ? callerId : QStringLiteral("%1@%2").arg(callerId, dn);
        if (ContactPtr c = m_directory->contacts.lookupBridgeFormattedNumber(key)) {
            number = c->getFullExtension();
            if (name)
                *name = c->getDisplayName();
        } else if (name) {
            *name = QString();
        }
        // Set even when nothing was found, so that a caller with a dn is not named after a contact
        // that merely matches the bare number.
        named = true;
    }
    if (name && !named) {
        const ContactPtr c = m_directory->contacts.lookupNumber(callerId, false);
        *name = c ? c->getDisplayName() : QString();
    }
    return number;
}

// True when a mirrored leg of the call has the user's own number as its owner number.
bool QKSession::isActiveCallBargedIn(int32_t callId) const {
    for (const ActiveCallPtr& c : m_directory->activeCalls) {
        if (c->m_callid == callId && c->m_ownernumber == m_strUser) {
            return true;
        }
    }
    return false;
}

void QKSession::getActiveCallsByCallid(int32_t callId, std::vector<ActiveCallPtr>& list) const {
    list.clear();
    for (const ActiveCallPtr& c : m_directory->activeCalls) {
        if (c->m_callid == callId) {
            list.push_back(c);
        }
    }
}

// Fills list with ringing legs only, one for each call id, and returns whether there are any. Two
// ringing legs of call 7 and a connected leg of call 9 give a single entry, the first leg of call
// 7.
bool QKSession::getActiveCallsForPresenceItem(const PresenceItem& item,
                                              std::vector<ActiveCallPtr>& list) const {
    list.clear();
    for (const ActiveCallPtr& c : m_directory->activeCalls) {
        // Compared by contact id, so a leg still matches when it holds another PresenceItem object
        // for the same contact.
        if (!c->m_presenceItem || c->m_presenceItem->contactid != item.contactid) {
            continue;
        }
        const bool sameCall = std::any_of(list.begin(), list.end(),
                                          [&](const ActiveCallPtr& o) { return o->m_callid == c->m_callid; });
        if (!sameCall && c->m_state == LegRinging) {
            list.push_back(c);
        }
    }
    return !list.empty();
}

// This is the live mirror, not a copy. onGotLocalConnections and onLocalGroupDeleted erase from
// it, so iterators must not be kept across them.
const std::vector<ActiveCallPtr>& QKSession::activeCalls() const {
    return m_directory->activeCalls;
}

void QKSession::getActiveCalls(bool force) {
    // Unforced updates wait for the periodic refresh.
    QKHub& hub = QKHub::instance();
    // No request is sent here: the open panel is only told to read the mirror again, and not
    // before the full info has arrived.
    if (force && m_bGotFullInfo && hub.isViewOpen(QKView::ActiveCallsPanel)) {
        hub.notifyView(QKViewEvent::ActiveCalls, *this);
    }
}

void QKSession::getQueueCalls(bool force) {
    if (force && m_bGotFullInfo) {
        QKHub::instance().notifyView(QKViewEvent::QueueCalls, *this);
    }
}

void QKSession::setHasUpdates(bool has, const QString& file) {
    m_directory->hasUpdates = has;
    m_directory->updateFile = file;
}

bool QKSession::hasUpdates() const {
    return m_directory->hasUpdates;
}
