// Scheduled conferences and web meetings: 135 answers a template for a new schedule, 133 stores a schedule
// and pushes it (219), 134 answers a stored one, 121 "delete" drops one by its PIN (219 again); 154 lists
// the web meetings (224) and 153 adds (answered with the new meeting), changes or deletes one.
#include "app/schema/GenericMessage.pb.h"
#include "testing/fakepbx/FakePbx.h"

namespace fakepbx {

using namespace Kelvo::Notifications;

namespace {

// Converts to UTC before formatting, so 14:05 in a zone two hours ahead is written as 12:05:00.
// The text carries no zone mark; utcOf() in the state loader reads the same pattern.
QString utcText(const QDateTime& t) {
    return t.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

void fillSchedule(const Conference& c, RequestUpsertScheduledConference& out) {
    out.set_id(c.id);
    out.set_startatutc(c.startAt.toStdString());
    out.set_endatutc(c.endAt.toStdString());
    out.set_name(c.name.toStdString());
    out.set_description(c.description.toStdString());
    out.set_moderators(c.moderators.toStdString());
    out.set_conferencepin(c.pin.toStdString());
    out.set_emails(c.emails.toStdString());
    out.set_internalparticipants(c.internals.toStdString());
    out.set_calltoexternalnumbers(c.externals.toStdString());
    // The state keeps the calendar type as a plain int, which a cast could turn into a value
    // outside the enum. An unknown number leaves the field unset.
    if (CalendarServiceType_IsValid(c.calendarType)) {
        out.set_calendartype(CalendarServiceType(c.calendarType));
    }
}

// The action describes the meeting itself. The participants always go out as a full list, whatever
// the action, so the receiver can replace its own list with them.
void fillMeeting(const WebMeeting& w, ActionType action, WebMeetingState& out) {
    out.set_action(action);
    out.set_id(w.id);
    out.set_startatutc(w.startAt.toStdString());
    out.set_duration(w.duration);
    out.set_name(w.name.toStdString());
    out.set_description(w.description.toStdString());
    out.set_pin(w.pin.toStdString());
    out.set_participantsproperties(w.rights.toStdString());
    out.set_calendartype(CalendarServiceType5);
    auto* people = out.mutable_participants();
    people->set_action(FullUpdate);
    for (const WebMeetingPerson& p : w.participants) {
        auto* item = people->add_items();
        item->set_action(FullUpdate);
        item->set_key(p.key.toStdString());
        item->set_name(p.name.toStdString());
        // Empty texts are left out, so that the receiver sees an absent field and not an empty
        // address or number.
        if (!p.email.isEmpty()) {
            item->set_email(p.email.toStdString());
        }
        if (!p.extension.isEmpty()) {
            item->set_extensionnumber(p.extension.toStdString());
        }
        item->set_moderator(p.moderator);
    }
}

}  // namespace

// A conference and its schedule are one record here, so both ids are the same. The caller must set
// the action, which differs between a full list and a push.
void FakePbx::fillConferenceState(const Conference& c, ConferenceState& out) {
    out.set_id(c.id);
    out.set_name(c.name.toStdString());
    out.set_description(c.description.toStdString());
    out.set_pincode(c.pin.toStdString());
    out.set_startat(c.startAt.toStdString());
    out.set_endat(c.endAt.toStdString());
    out.set_isactive(c.active);
    out.set_isscheduled(true);
    out.set_scheduleid(c.id);
}

// Each try raises m_counter, so two calls in a row give different PINs even if the first one was
// never stored. With the counter at 4 the first candidate is 73100005. The counter is shared with
// the participant keys of web meetings, so PINs can have gaps between them.
QString FakePbx::freePin() {
    for (;;) {
        // Eight digits: long enough that the end-to-end log check cannot meet one by chance.
        const QString pin = QString::number(73100000 + ++m_counter);
        // Both lists are searched, since PINs also come from the state file and from clients, not
        // just from this counter.
        const bool used = std::any_of(m_state.conferences.begin(), m_state.conferences.end(),
                                      [&](const Conference& c) { return c.pin == pin; }) ||
                          std::any_of(m_state.webMeetings.begin(), m_state.webMeetings.end(),
                                      [&](const WebMeeting& w) { return w.pin == pin; });
        if (!used) {
            noteSecret(pin);
            return pin;
        }
    }
}

// Sends a single conference as a change: the list is marked Updated and the item carries the real
// action. Without an open stream nothing is sent or kept for later, though the state has already
// changed.
void FakePbx::pushConference(const Conference& c, int action) {
    if (!streamOpen()) {
        return;
    }
    GenericMessage push;
    push.set_messageid(219);
    auto* list = push.mutable_activeconferences();
    list->set_action(Updated);
    auto* item = list->add_items();
    fillConferenceState(c, *item);
    item->set_action(ActionType(action));
    pushMessage(push);
}

bool FakePbx::deleteSchedule(const QString& pin) {
    auto& list = m_state.conferences;
    auto it = std::find_if(list.begin(), list.end(), [&](const Conference& c) { return c.pin == pin; });
    // Conferences may be stored without a PIN, so an empty one must not match; it would delete the
    // first of them.
    if (pin.isEmpty() || it == list.end()) {
        return false;
    }
    // The push needs the record after it has left the list, hence the copy. The caller may pass
    // the PIN of this very element, so `pin` must not be read after the erase.
    const Conference gone = *it;
    list.erase(it);
    pushConference(gone, Deleted);
    return true;
}

// Registers one handler per request id. The handlers work directly on m_state and either fill
// `answer`, refuse it, or leave it as it was when there is nothing to report.
void FakePbx::installScheduleHandlers() {
    setHandler(135, [this](const QString&, const GenericMessage&, GenericMessage& answer) {
        answer.set_messageid(133);
        auto* t = answer.mutable_scheduleconferencerequest();
        // The next full hour, for an hour, with a PIN nobody uses.
        QDateTime start = QDateTime::currentDateTimeUtc().addSecs(3600);
        start.setTime(QTime(start.time().hour(), 0));
        t->set_startatutc(utcText(start).toStdString());
        t->set_endatutc(utcText(start.addSecs(3600)).toStdString());
        // The PIN is only offered here. No conference is stored until the client sends the
        // schedule back with request 133.
        t->set_conferencepin(freePin().toStdString());
        // The first conference extension supplies the dial-in number; without one the field stays
        // unset.
        for (const Extension& e : m_state.extensions) {
            if (e.type == DnConference) {
                t->set_externalnumberofconference(e.number.toStdString());
                break;
            }
        }
        t->set_calendartype(CalendarServiceType5);
    });
    setHandler(133, [this](const QString&, const GenericMessage& req, GenericMessage& answer) {
        const RequestUpsertScheduledConference& r = req.scheduleconferencerequest();
        auto& list = m_state.conferences;
        // An id means a change to a stored conference, no id means a new one. From here on
        // list.end() stands for "new".
        auto it = r.has_id() ? std::find_if(list.begin(), list.end(),
                                            [&](const Conference& c) { return c.id == r.id(); })
                             : list.end();
        if (r.has_id() && it == list.end()) {
            refuse(answer, "Conference not found");
            return;
        }
        if (r.deleteschedule()) {
            deleteSchedule(it->pin);
            return;
        }
        const QString pin = QString::fromStdString(r.conferencepin());
        // A conference may keep its own PIN, so it is left out of the comparison. An empty PIN is
        // no clash, because one is generated below. The check comes before any change, so a
        // refused request leaves the list as it was.
        const bool taken = std::any_of(list.begin(), list.end(), [&](const Conference& c) {
            return !pin.isEmpty() && c.pin == pin && (it == list.end() || c.id != it->id);
        });
        if (taken) {
            refuse(answer, "PIN already in use");
            return;
        }
        const bool isNew = it == list.end();
        if (isNew) {
            Conference c;
            for (const Conference& other : list) {
                // The new id is the largest one in use plus one: after 2 and 5 comes 6.
                c.id = std::max(c.id, other.id);
            }
            ++c.id;
            list.push_back(c);
            // push_back() invalidates the old iterator, so it is taken again and points to the new
            // element.
            it = list.end() - 1;
        }
        Conference& c = *it;
        // All these fields are overwritten, and one missing from the request becomes empty.
        // `active` is not part of the request and keeps its value.
        c.name = QString::fromStdString(r.name());
        c.description = QString::fromStdString(r.description());
        // A change sent without a PIN gets a fresh one; the previous PIN is not kept.
        c.pin = pin.isEmpty() ? freePin() : pin;
        c.startAt = QString::fromStdString(r.startatutc());
        c.endAt = QString::fromStdString(r.endatutc());
        c.moderators = QString::fromStdString(r.moderators());
        c.emails = QString::fromStdString(r.emails());
        c.internals = QString::fromStdString(r.internalparticipants());
        c.externals = QString::fromStdString(r.calltoexternalnumbers());
        c.calendarType = int(r.calendartype());
        pushConference(c, isNew ? Inserted : Updated);
    });
    setHandler(134, [this](const QString&, const GenericMessage& req, GenericMessage& answer) {
        const RequestGetConferenceSchedule& r = req.getschedule();
        const QString pin = QString::fromStdString(r.pincode());
        for (const Conference& c : m_state.conferences) {
            // The id decides; a PIN is compared only if the client sent one, and a wrong one is
            // refused like an unknown id.
            if (c.id == r.id() && (pin.isEmpty() || pin == c.pin)) {
                answer.set_messageid(133);
                fillSchedule(c, *answer.mutable_scheduleconferencerequest());
                return;
            }
        }
        refuse(answer, "Conference not found");
    });
    setHandler(154, [this](const QString&, const GenericMessage&, GenericMessage& answer) {
        answer.set_messageid(224);
        auto* list = answer.mutable_activewebmeetings();
        list->set_action(FullUpdate);
        for (const WebMeeting& w : m_state.webMeetings) {
            fillMeeting(w, FullUpdate, *list->add_items());
        }
    });
    setHandler(153, [this](const QString&, const GenericMessage& req, GenericMessage& answer) {
        const WebMeetingState& r = req.upsertwebmeeting();
        auto& list = m_state.webMeetings;
        // An unset id reads as 0 and could match a meeting stored with id 0, which is why has_id()
        // is tested as well below.
        auto it = std::find_if(list.begin(), list.end(), [&](const WebMeeting& w) { return w.id == r.id(); });
        if (r.action() == Deleted) {
            if (!r.has_id() || it == list.end()) {
                refuse(answer, "Web meeting not found");
                return;
            }
            list.erase(it);
            return;
        }
        // Whatever is neither Deleted nor Inserted counts as a change and needs a known id. For an
        // insert, any id sent is ignored.
        const bool isNew = r.action() == Inserted;
        if (!isNew && (!r.has_id() || it == list.end())) {
            refuse(answer, "Web meeting not found");
            return;
        }
        if (isNew) {
            WebMeeting w;
            for (const WebMeeting& other : list) {
                w.id = std::max(w.id, other.id);
            }
            ++w.id;
            // The PIN is assigned once at creation. Later changes do not touch it, and a PIN in
            // the request is not read.
            w.pin = freePin();
            list.push_back(w);
            it = list.end() - 1;
        }
        WebMeeting& w = *it;
        w.name = QString::fromStdString(r.name());
        w.description = QString::fromStdString(r.description());
        w.startAt = QString::fromStdString(r.startatutc());
        w.duration = r.duration();
        w.rights = QString::fromStdString(r.participantsproperties());
        // A full container replaces the list; otherwise inserted people are added and deleted ones (by key)
        // leave.
        if (r.participants().action() == FullUpdate) {
            w.participants.clear();
        }
        for (const WebMeetingParticipant& p : r.participants().items()) {
            if (p.action() == Deleted) {
                std::erase_if(w.participants, [&](const WebMeetingPerson& x) {
                    return x.key == QString::fromStdString(p.key());
                });
                continue;
            }
            // Keys are made here from the shared counter, so a counter of 7 gives "k8". A key sent
            // with a person who is not being deleted is not used.
            w.participants.push_back({QStringLiteral("k%1").arg(++m_counter),
                                      QString::fromStdString(p.name()), QString::fromStdString(p.email()),
                                      QString::fromStdString(p.extensionnumber()), p.moderator()});
        }
        // The answer tells the client the id, PIN and participant keys assigned above. Changes and
        // deletions leave the answer as it was.
        if (isNew) {
            answer.set_messageid(153);
            fillMeeting(w, Inserted, *answer.mutable_upsertwebmeeting());
        }
    });
}

}  // namespace fakepbx
