/*
 * Holds the editable state of a conference, audio, web or private, and converts it from and to the
 * schedules exchanged for it. The initFor... factories read a schedule, meeting or running
 * conference into the common fields and one participant list, m_emails, without the user's own
 * entry. The editing methods work on that list, and the two create...Schedule() methods build a
 * new schedule from it. Durations are in minutes throughout. An entry's m_id2 decides whether the
 * audio schedule reports it as added.
 */
#include "app/model/V15Conference.h"

#include "app/core/CoreLog.h"
#include "app/core/Tools.h"
#include "app/model/ContactPhonebookItem.h"
#include "app/model/RecordText.h"
#include "app/model/V15ConferenceStats.h"

#include <algorithm>
#include <limits>

namespace {

// The PIN is the conference's access secret: its presence is logged, never its value.
QString pinNote(const QString& pin) {
    return QStringLiteral("%1 digits").arg(pin.size());
}

}  // namespace

// Resets to an audio conference without an id that starts in 15 minutes (900 seconds) and lasts an
// hour, with a random six-digit PIN and a number made of "*" and four random digits.
void V15Conference::defaultInit() {
    m_bIsAudio = true;
    m_bActive = false;
    m_bIsPrivate = false;
    m_bStartNow = false;
    m_id = -1;
    m_pin = tools::randomDigitString(6);
    m_subject = tools::emptyString();
    m_conferenceNumber = QStringLiteral("*%1").arg(tools::randomDigitString(4));
    m_notes = tools::emptyString();
    m_nDuration = 60;
    m_bAnnouncements = false;
    m_emails.clear();
    m_phonebook.clear();
    m_removed.clear();
    m_dtStart = tools::now().addSecs(900);
    m_audioConference.reset();
    m_videoConference = std::make_shared<V15VideoConference>();
}

// Ignores case. The factories and canAddDest() rely on it to keep an address from being listed
// twice.
bool V15Conference::hasEmail(const QString& email) const {
    return std::any_of(m_emails.begin(), m_emails.end(),
                       [&](const WebParticipantPtr& p) { return tools::stringEqualsCI(p->m_email, email); });
}

std::shared_ptr<V15Conference> V15Conference::initForAudio() {
    return std::make_shared<V15Conference>();
}

std::shared_ptr<V15Conference> V15Conference::initForAudio(const NSConferenceSchedule& schedule, bool bNew) {
    auto conf = std::make_shared<V15Conference>();
    // A copy, so the caller's schedule stays untouched; s below refers to the copy.
    conf->m_audioConference = std::make_shared<NSConferenceSchedule>(schedule);
    auto& s = *conf->m_audioConference;
    s.m_bIsActive = conf->m_bActive;
    conf->m_subject = s.m_name;
    conf->m_notes = s.m_description;
    conf->m_id = s.m_confid;
    // The whole minutes between start and end: 5400 seconds give 90, and 5459 still give 90.
    conf->m_pin = s.m_pin;
    // Computed wide: a far-off end date must not wrap the duration.
    const qint64 minutes = s.m_localStartDate.secsTo(s.m_localEndDate) / 60;
    conf->m_nDuration = static_cast<int>(
        std::clamp<qint64>(minutes, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
    conf->m_bAnnouncements = s.m_bEnableAnnouncements;
    // A schedule without an id yet does not set the start; the conference keeps the one it was
    // created with.
    if (s.m_confid >= 0)
        conf->m_dtStart = s.m_localStartDate;
    // An empty number likewise leaves the existing one in place.
    if (!s.m_conferenceNumber.isEmpty())
        conf->m_conferenceNumber = s.m_conferenceNumber;
    corelog::write(QStringLiteral("SAM: V15 conference number: [%1]").arg(conf->m_conferenceNumber));
    corelog::write(QStringLiteral("SAM: V15 conference pin: [%1]").arg(pinNote(conf->m_pin)));
    const QString mail = ModelServices::instance().mail();
    const QString me = ModelServices::instance().extension();
    for (const QString& number : s.m_participants) {
        // The user's own number is left out here and put back by createAudioConferenceSchedule().
        if (tools::stringEquals(number, me))
            continue;
        ContactPtr c = ModelServices::instance().lookupNumber(number, false);
        // Two numbers whose contacts share an address make one entry, the first. Numbers without a
        // contact or an address are not compared.
        if (c && !c->getEmail().isNull() && conf->hasEmail(c->getEmail()))
            continue;
        auto p = std::make_shared<WebParticipant>();
        // createAudioConferenceSchedule() reports entries with a negative m_id2 as added; 1 keeps
        // the participants of an existing conference out of that list.
        if (!bNew)
            p->m_id2 = 1;
        // Despite its name, the flag takes the same value as m_bActive, not the opposite;
        // setActive() does likewise.
        p->m_bIsInActive = conf->m_bActive;
        p->m_pbitem = c;
        p->m_extension = number;
        if (c) {
            p->m_name = c->getDisplayName();
            p->m_email = c->getEmail();
        }
        conf->m_emails.push_back(p);
    }
    // Runs after the numbers, so an address that a contact already brought in is skipped and the
    // entry with the number is the one that stays.
    for (const QString& email : s.m_emails) {
        if (tools::stringEqualsCI(email, mail) || conf->hasEmail(email))
            continue;
        auto p = std::make_shared<WebParticipant>();
        if (!bNew)
            p->m_id2 = 1;
        p->m_bIsInActive = conf->m_bActive;
        p->m_email = email;
        conf->m_emails.push_back(p);
    }
    return conf;
}

std::shared_ptr<V15Conference> V15Conference::initForVideo(const V15VideoConferencePtr& meeting) {
    auto conf = std::make_shared<V15Conference>();
    conf->m_bIsAudio = false;
    // Without a meeting the result is still a web conference, with the fields it was created with.
    if (!meeting)
        return conf;
    // Shared with the caller, not copied; createVideoConferenceSchedule() works on a fresh object
    // and so leaves this one unchanged.
    conf->m_videoConference = meeting;
    conf->m_id = meeting->m_id;
    conf->m_subject = meeting->m_subject;
    conf->m_notes = meeting->m_notes;
    conf->m_pin = meeting->m_pin;
    conf->m_dtStart = meeting->m_dtStart;
    conf->m_nDuration = meeting->m_nDuration;
    const QString mail = ModelServices::instance().mail();
    for (const V15ConfParticipantPtr& vp : meeting->m_participants) {
        if (tools::stringEqualsCI(vp->m_email, mail))
            continue;
        auto p = std::make_shared<WebParticipant>();
        p->m_email = vp->m_email;
        // Carried along so that createVideoConferenceSchedule() can hand the same key back.
        p->m_key2 = vp->m_key2;
        p->m_name = vp->m_name;
        p->m_extension = vp->m_extension;
        conf->m_emails.push_back(p);
    }
    return conf;
}

// Builds a running private conference from the members in row plus the given contacts; either may
// be null. Members come first, so a contact whose number is already there adds nothing.
std::shared_ptr<V15Conference> V15Conference::initForPrivate(const V15ConferenceStats* row,
                                                             const std::vector<ContactPtr>* contacts) {
    auto conf = std::make_shared<V15Conference>();
    conf->m_bIsAudio = true;
    conf->m_bIsPrivate = true;
    conf->m_bActive = true;
    conf->m_id = 0;
    conf->m_audioConference = std::make_shared<NSConferenceSchedule>();
    std::vector<V15AudioConfParticipantPtr> members;
    // Copies the list of pointers: adding to members does not lengthen the row's own list.
    if (row && row->m_audioConference)
        members = row->m_audioConference->m_participants;
    if (contacts) {
        for (const ContactPtr& c : *contacts) {
            if (!c)
                continue;
            const QString number = c->getFullExtension();
            // Checks against the growing list, so a contact given twice is also added once.
            const bool present =
                std::any_of(members.begin(), members.end(), [&](const V15AudioConfParticipantPtr& m) {
                    return tools::stringEquals(m->m_number, number);
                });
            if (present)
                continue;
            // m_id keeps its default of -1, which becomes m_id2 below. The audio schedule
            // therefore lists these contacts as added, while members with an id of 0 or more are
            // not.
            auto m = std::make_shared<V15AudioConfParticipant>();
            m->m_number = number;
            m->m_name = c->getDisplayName();
            members.push_back(m);
        }
    }
    const QString me = ModelServices::instance().extension();
    for (const V15AudioConfParticipantPtr& m : members) {
        if (tools::stringEquals(m->m_number, me))
            continue;
        ContactPtr c = ModelServices::instance().lookupNumber(m->m_number, false);
        // A local copy: the contact's name can fill a gap without changing the member object
        // shared with row.
        QString name = m->m_name;
        QString email;
        if (c) {
            email = c->getEmail();
            // Applies only to a contact with an address; members without one are kept however many
            // there are.
            if (!email.isNull() && conf->hasEmail(email))
                continue;
            if (name.isEmpty())
                name = c->getDisplayName();
        }
        auto p = std::make_shared<WebParticipant>();
        p->m_bIsInActive = conf->m_bActive;
        p->m_id2 = m->m_id;
        p->m_pbitem = c;
        p->m_extension = m->m_number;
        p->m_name = name;
        p->m_email = email;
        conf->m_emails.push_back(p);
    }
    return conf;
}

// Going to a web conference drops the participants without a valid email address. They are not
// noted in m_removed, and switching back to audio does not restore them.
void V15Conference::switchToAudioType(bool audio) {
    if (audio == m_bIsAudio)
        return;
    m_bIsAudio = audio;
    if (!audio) {
        std::erase_if(m_emails,
                      [](const WebParticipantPtr& p) { return !tools::stringIsValidEmail(p->m_email); });
    }
}

// Use this rather than setting m_bActive directly, or the participants' copies of the flag fall
// out of step.
void V15Conference::setActive(bool active) {
    m_bActive = active;
    for (const WebParticipantPtr& p : m_emails)
        p->m_bIsInActive = active;
}

// A shallow copy: the lists are separate, but participants and schedules are shared pointers.
// Adding to one list leaves the other alone, while a change to a participant, such as by
// setActive(), shows in both.
void V15Conference::clone(const V15Conference& source) {
    if (&source == this)
        return;
    m_bIsAudio = source.m_bIsAudio;
    m_id = source.m_id;
    m_pin = source.m_pin;
    m_subject = source.m_subject;
    m_notes = source.m_notes;
    m_nDuration = source.m_nDuration;
    m_bAnnouncements = source.m_bAnnouncements;
    m_dtStart = source.m_dtStart;
    m_audioConference = source.m_audioConference;
    m_videoConference = source.m_videoConference;
    m_conferenceNumber = source.m_conferenceNumber;
    m_bStartNow = source.m_bStartNow;
    m_bActive = source.m_bActive;
    m_bIsPrivate = source.m_bIsPrivate;
    m_emails = source.m_emails;
    m_phonebook = source.m_phonebook;
    m_removed = source.m_removed;
}

// Returns null when dest may be added, else a message with dest on the first line and the reason
// below it. Private conferences compare numbers only, web conferences addresses only, and other
// audio conferences both.
QString V15Conference::canAddDest(const QString& dest) const {
    auto message = [&](const QString& reason) { return QStringLiteral("%1\n%2").arg(dest, reason); };
    const bool numberTest = m_bIsPrivate || m_bIsAudio;
    if (numberTest) {
        for (const WebParticipantPtr& p : m_emails) {
            if (tools::stringEquals(p->m_extension, dest)) {
                return message(
                    QStringLiteral("A participant with this number already exists. There can be only one "
                                   "participant with this "
                                   "number."));
            }
        }
        // Members of a private conference are told apart by number, so the address test is
        // skipped.
        if (m_bIsPrivate)
            return {};
    }
    if (hasEmail(dest))
        return message(ModelServices::instance().translate(QStringLiteral(".newwebrtccnf.msg.dupmail")));
    return {};
}

// Only notes the removal; m_emails is left as it is. The same object is noted once, compared by
// pointer, and createVideoConferenceSchedule() passes the list on.
void V15Conference::deleteParticipant(const WebParticipantPtr& participant) {
    if (std::find(m_removed.begin(), m_removed.end(), participant) == m_removed.end()) {
        m_removed.push_back(participant);
    }
}

std::shared_ptr<NSConferenceSchedule> V15Conference::createAudioConferenceSchedule(bool startNow) const {
    auto s = std::make_shared<NSConferenceSchedule>();
    s->m_confid = m_id;
    s->m_description = m_notes;
    s->m_name = m_subject;
    s->m_pin = m_pin;
    s->m_localStartDate = m_dtStart;
    // The reverse of initForAudio(): 60 minutes become 3600 seconds. The cast comes before the
    // multiplication so that a long duration does not overflow an int.
    s->m_localEndDate = m_dtStart.addSecs(static_cast<qint64>(m_nDuration) * 60);
    s->m_bEnableAnnouncements = m_bAnnouncements;
    s->m_conferenceNumber = m_conferenceNumber;
    s->m_bStartNow = startNow;
    s->m_bIsActive = m_bActive;
    corelog::write(QStringLiteral("SAM: conference number: [%1]").arg(m_conferenceNumber));
    corelog::write(QStringLiteral("SAM: conference pin: [%1]").arg(pinNote(m_pin)));
    corelog::write(QStringLiteral("SAM: conference date: [%1]").arg(m_dtStart.toString(Qt::ISODate)));
    for (const WebParticipantPtr& p : m_emails) {
        // Only entries that are new to the conference and have a number; the full list follows
        // further down.
        if (p->m_id2 < 0 && !p->m_extension.isEmpty()) {
            s->m_addedParticipants << p->m_extension;
            corelog::write(QStringLiteral("SAM: added participant: [%1]").arg(p->m_extension));
        }
    }
    const QString me = ModelServices::instance().extension();
    // The user becomes moderator only with a session and a known extension.
    if (ModelServices::instance().hasSession() && !me.isEmpty())
        s->m_moderators << me;
    // Puts back the number the factories left out, but not for an immediate start.
    if (!startNow && !me.isEmpty())
        s->m_participants << me;
    for (const WebParticipantPtr& p : m_emails) {
        if (!p->m_extension.isNull())
            s->m_participants << p->m_extension;
    }
    for (const WebParticipantPtr& p : m_emails) {
        if (!p->m_email.isNull())
            s->m_emails << p->m_email;
    }
    // The joined strings grow with the number of participants, so forLog() limits what reaches the
    // log.
    corelog::write(QStringLiteral("SAM: created participants string: [%1]")
                       .arg(recordtext::forLog(s->getParticipantsString())));
    corelog::write(QStringLiteral("SAM: created moderators string:   [%1]")
                       .arg(recordtext::forLog(s->getModeratorsString())));
    corelog::write(QStringLiteral("SAM: created mails string:        [%1]")
                       .arg(recordtext::forLog(s->getEmailsString())));
    return s;
}

V15VideoConferencePtr V15Conference::createVideoConferenceSchedule(bool startNow) const {
    auto v = std::make_shared<V15VideoConference>();
    // Cloned first and overwritten after, so that the fields edited here win over those of the
    // original meeting.
    if (m_videoConference)
        v->clone(*m_videoConference);
    v->m_id = m_id;
    v->m_notes = m_notes;
    v->m_subject = m_subject;
    v->m_pin = m_pin;
    v->m_dtStart = m_dtStart;
    v->m_nDuration = m_nDuration;
    v->m_bStartNow = startNow;
    auto convert = [](const WebParticipantPtr& p) {
        auto c = std::make_shared<V15ConfParticipant>();
        // Null fields are skipped, so the new participant keeps its empty, non-null defaults.
        if (!p->m_email.isNull())
            c->m_email = p->m_email;
        if (!p->m_name.isNull())
            c->m_name = p->m_name;
        if (!p->m_extension.isNull())
            c->m_extension = p->m_extension;
        if (!p->m_key2.isNull())
            c->m_key2 = p->m_key2;
        return c;
    };
    // Whatever the clone brought in is dropped: the participants are exactly those in m_emails
    // now.
    v->m_participants.clear();
    for (const WebParticipantPtr& p : m_emails)
        v->m_participants.push_back(convert(p));
    for (const WebParticipantPtr& p : m_removed)
        v->m_removed.push_back(convert(p));
    return v;
}
