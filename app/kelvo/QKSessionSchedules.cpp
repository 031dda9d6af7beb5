// Scheduled audio conferences and web meetings: the requests, the 219 mirror of audio conferences and the
// 224 rebuild of web meetings in the session's conference list; and the conversions between the PBX's
// schedule and web-meeting messages and the model's records.
#include <algorithm>

#include "app/kelvo/KelvoLog.h"
#include "app/kelvo/QKDates.h"
#include "app/kelvo/QKSession.h"
#include "app/kelvo/QKText.h"
#include "app/kelvo/QKViews.h"
#include "app/model/NSConferenceSchedule.h"
#include "app/model/NSConferenceStats.h"
#include "app/model/V15AudioConfParticipant.h"
#include "app/model/V15ConfParticipant.h"
#include "app/model/V15Conference.h"
#include "app/model/V15ConferenceStats.h"
#include "app/model/V15VideoConference.h"
#include "app/schema/GenericMessage.pb.h"

using kelvo::klv;
using namespace Kelvo::Notifications;

namespace {

// What the session keeps of the PBX's conferences: more than any office schedules, and few enough that the
// searches of each update (by id, by number) stay cheap whatever a message holds.
constexpr int kMostConferences = 1000;
// Holds per conference, both for the audio mirror and for a filled web meeting.
constexpr int kMostParticipants = 1000;

QDateTime parseUtc(const std::string& text) {
    // "yyyy-MM-dd HH:mm:ss": a longer text is no date, and is not decoded to find that out.
    if (text.size() > 32) {
        return QDateTime();
    }
    // fromString yields a local time. setTimeSpec then relabels it without moving the clock:
    // 09:00:00 stays 09:00:00 but now means UTC, so that in a zone two hours ahead toLocalTime
    // gives 11:00:00.
    QDateTime t = QDateTime::fromString(QString::fromStdString(text), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (t.isValid()) {
        t.setTimeSpec(Qt::UTC);
    }
    return t;
}

QString displayOf(const std::string& utcText) {
    const QDateTime t = parseUtc(utcText);
    // Text that is no date gives an empty string, so a view shows nothing instead of a wrong time.
    return t.isValid() ? kelvo::localDateTimeText(t.toLocalTime()) : QString();
}

std::string utf8(const QString& s) {
    return s.toStdString();
}

void tellTab(const std::vector<std::shared_ptr<V15ConferenceStats>>& rows) {
    // The slot is null while there is no such view, so it is read afresh for each call and not
    // kept. The tab gets the whole list, not just the rows that changed.
    if (QKConferencesTabView* tab = QKViewSlots::instance().conferencesTab) {
        tab->onQKGotConferences(rows);
    }
}

void refreshLines() {
    if (QKLineManagerView* lines = QKViewSlots::instance().lineManager) {
        lines->onConferenceRefresh(true);
    }
}

// A 207 with Success false: its message (empty when absent) is logged; true only for Success true.
bool acknowledged(int session, const GenericMessage& answer, int messageId) {
    // Needs no test for the acknowledge itself: when it is absent, protobuf returns a default one,
    // whose has_success is false.
    if (messageId != 207 || !answer.acknowledge().has_success()) {
        return false;
    }
    if (!answer.acknowledge().success()) {
        klv(session, QStringLiteral("refused [%1]").arg(recordtext::forLog(answer.acknowledge().message())));
        return false;
    }
    return true;
}

// The conference window waits for the answer to what it sent.
void tellConferenceWindow(const GenericMessage* answer, bool ok) {
    // Looked up when the answer arrives, as the window may have closed since the request was sent.
    QKConferenceWindowView* window = QKViewSlots::instance().conferenceWindow;
    if (!window) {
        return;
    }
    // Without an answer, or without an acknowledge in it, the message is empty and the window
    // learns only that saving failed.
    const QString message = answer && answer->has_acknowledge()
                                ? recordText(answer->acknowledge().message(), recordtext::kReason)
                                : QString();
    window->onConferenceSaved(ok, ok ? QString() : message);
}

}  // namespace

// The schedule record of the PBX's message (template or fetched conference); a field the message does not
// carry keeps the record's default (a start 15 minutes from now, an hour long).
static NSConferenceSchedule scheduleOf(const RequestUpsertScheduledConference& m) {
    // Starts from the record's defaults and overwrites only what the message carries. Both the
    // template and the fetched conference pass through here on their way to the conference window.
    NSConferenceSchedule s;
    s.m_bIsNew = false;
    if (m.has_conferencepin())
        s.m_pin = recordText(m.conferencepin());
    if (m.has_description())
        s.m_description = recordText(m.description(), recordtext::kNote);
    // The PBX stores the opposite sense, a switch that turns announcements off.
    // cmdCreateScheduledConference inverts it back when saving.
    if (m.has_disableuserinteractions())
        s.m_bEnableAnnouncements = !m.disableuserinteractions();
    if (m.has_emails())
        s.composeEmailsArray(QString::fromStdString(m.emails()));
    // The validity test keeps the default start when the text is present but no date; otherwise an
    // invalid time would replace it.
    if (m.has_startatutc() && parseUtc(m.startatutc()).isValid())
        s.m_localStartDate = parseUtc(m.startatutc()).toLocalTime();
    if (m.has_endatutc() && parseUtc(m.endatutc()).isValid())
        s.m_localEndDate = parseUtc(m.endatutc()).toLocalTime();
    if (m.has_externalnumberofconference())
        s.m_conferenceNumber = recordText(m.externalnumberofconference());
    if (m.has_id())
        s.m_confid = m.id();
    // Internal and external participants go through the same call into the record. On saving,
    // getParticipantsString and getExternalsString separate them again.
    if (m.has_internalparticipants())
        s.composeParticipantsArray(QString::fromStdString(m.internalparticipants()));
    if (m.has_calltoexternalnumbers())
        s.composeParticipantsArray(QString::fromStdString(m.calltoexternalnumbers()));
    if (m.has_moderators())
        s.composeModeratorsArray(QString::fromStdString(m.moderators()));
    if (m.has_name())
        s.m_name = recordText(m.name());
    if (m.has_calendartype())
        s.m_calendarType = m.calendartype();
    if (m.has_emailbody())
        s.m_emailBody = QString::fromStdString(m.emailbody());
    return s;
}

// The template comes back as a 133, the same message type that saves a schedule, and opens the
// conference window. Any other answer, or none, opens nothing.
bool QKSession::cmdCreateScheduleConferenceTemplate() {
    return startCall(QStringLiteral("requesting CreateScheduleConferenceTemplate"),
                     QStringLiteral("GetConferenceScheduleTemplate"), 135, {},
                     [](QKSession& s, const GenericMessage* answer, int id) {
                         if (answer && id == 133) {
                             s.onGotScheduleConferenceTemplate(answer->scheduleconferencerequest());
                         }
                     });
}

bool QKSession::cmdCreateScheduledConference(const NSConferenceSchedule& schedule) {
    // Composing and answering both happen through handlers that may run after the caller's
    // schedule is gone or edited. The shared copy gives both the values as they were when the user
    // saved.
    auto sent = std::make_shared<NSConferenceSchedule>(schedule);
    return startCall(
        QStringLiteral("requesting CreateScheduledConference"), QStringLiteral("AddScheduleConference"), 133,
        [sent](QKSession& session, GenericMessage& msg) {
            const NSConferenceSchedule& c = *sent;
            // The length of the user's own extension is handed to both string builders below,
            // which supply the internal participants and the external numbers.
            const int own = int(session.extension().length());
            auto* r = msg.mutable_scheduleconferencerequest();
            // An id of -1 stands for a conference the PBX does not know yet, so no id is sent. A
            // record with id 42 sends 42 and changes that schedule.
            if (c.m_confid != -1) {
                r->set_id(c.m_confid);
            }
            r->set_startatutc(utf8(kelvo::utcText(c.m_localStartDate)));
            r->set_endatutc(utf8(kelvo::utcText(c.m_localEndDate)));
            r->set_name(utf8(c.m_name));
            r->set_description(utf8(c.m_description));
            r->set_moderators(utf8(c.getModeratorsString()));
            r->set_disableuserinteractions(!c.m_bEnableAnnouncements);
            r->set_conferencepin(utf8(c.m_pin));
            r->set_externalnumberofconference(utf8(c.m_conferenceNumber));
            r->set_emails(utf8(c.getEmailsString()));
            r->set_emailbody(utf8(c.m_emailBody));
            r->set_deleteschedule(false);
            r->set_internalparticipants(utf8(c.getParticipantsString(own)));
            r->set_calltoexternalnumbers(utf8(c.getExternalsString(own)));
            r->set_calendartype(CalendarServiceType(c.m_calendarType));
        },
        [sent](QKSession& s, const GenericMessage* answer, int id) {
            // Each way out of this handler tells the window something, because it waits for the
            // result. A missing answer counts as a failure without a message.
            if (!answer) {
                tellConferenceWindow(nullptr, false);
                return;
            }
            klv(s.number(), QStringLiteral("HTTP AddScheduleConference response %1").arg(id));
            if (!acknowledged(s.number(), *answer, id)) {
                tellConferenceWindow(answer, false);
                return;
            }
            tellConferenceWindow(answer, true);
            const NSConferenceSchedule& c = *sent;
            klv(s.number(),
                QStringLiteral("HTTP AddScheduleConference success, id:%1 active:%2 parts:%3 pin:[%4]")
                    .arg(c.m_confid)
                    .arg(int(c.m_bIsActive))
                    .arg(c.m_addedParticipants.size())
                    .arg(kelvo::secretShape(c.m_pin)));
            // The answer is not read for an id; m_confid is the one that was sent. A new
            // conference still has -1 here and is skipped. For a running one, each added number
            // becomes a request of its own, so three numbers give three requests.
            if (c.m_bIsActive && c.m_confid >= 0 && !c.m_addedParticipants.isEmpty()) {
                klv(s.number(), QStringLiteral("HTTP AddScheduleConference adding participants"));
                for (const QString& number : c.m_addedParticipants) {
                    s.cmdAddConferencePartner(number, c.m_pin);
                }
            }
            // Calls into the conference by dialling its extension, a star and the PIN: extension
            // 700 with PIN 1234 gives 700*1234. Without either part there is nothing to dial.
            if (c.m_bStartNow && !c.m_pin.isEmpty() && !s.getConferenceExtension().isEmpty()) {
                const QString number = QStringLiteral("%1*%2").arg(s.getConferenceExtension(), c.m_pin);
                // The number is logged with the PIN left out, so it must not be replaced by the
                // dialled string.
                klv(s.number(), QStringLiteral("HTTP AddScheduleConference calling conference [%1*…]")
                                    .arg(s.getConferenceExtension()));
                if (QKConferenceEngine* engine = QKViewSlots::instance().conferenceEngine) {
                    engine->UISendNumberAndMakeCall(number);
                }
            }
        });
}

// The id is not used; the PBX finds the conference by its PIN. An empty PIN returns false before
// anything is sent.
bool QKSession::cmdDeleteScheduledConference(int32_t, const QString& pin) {
    if (pin.isEmpty()) {
        return false;
    }
    const std::string p = utf8(pin);
    return startCall(
        QStringLiteral("requesting DeleteScheduledConference"), QStringLiteral("DeleteScheduledConference"),
        121,
        [p](QKSession&, GenericMessage& msg) {
            auto* r = msg.mutable_changeconference();
            r->set_method("delete");
            r->set_hold("0");
            r->set_pin(p);
        },
        [](QKSession& s, const GenericMessage* answer, int id) {
            // Called only to log a refusal. The row is not removed here; it goes when
            // onGotScheduledConferences receives the item marked Deleted.
            if (answer) {
                acknowledged(s.number(), *answer, id);
            }
        });
}

// Fetches one schedule to open it in the conference window. As with the template, the answer is a
// 133, and anything else is ignored.
bool QKSession::cmdGetScheduledConference(int32_t scheduleId, const QString& pin) {
    const std::string p = utf8(pin);
    return startCall(
        QStringLiteral("requesting GetScheduledConference"), QStringLiteral("GetScheduledConference"), 134,
        [scheduleId, p](QKSession&, GenericMessage& msg) {
            auto* r = msg.mutable_getschedule();
            r->set_id(scheduleId);
            r->set_pincode(p);  // required by the schema, empty when there is none
        },
        [](QKSession& s, const GenericMessage* answer, int id) {
            if (answer && id == 133) {
                s.onGotScheduledConferenceInfo(answer->scheduleconferencerequest());
            }
        });
}

namespace {

void openConference(const std::vector<std::shared_ptr<V15ConferenceStats>>& rows,
                    const RequestUpsertScheduledConference& msg, bool fetched) {
    auto conference = V15Conference::initForAudio(scheduleOf(msg), false);
    // scheduleOf reads no active state, so that is taken from the row with the same schedule id.
    // When no row matches, the conference keeps the state initForAudio gave it.
    for (const auto& row : rows) {
        if (row->m_bIsAudio && row->m_audioConference &&
            row->m_audioConference->m_confid == conference->m_audioConference->m_confid) {
            // A fetched conference takes the state through setActive, while a template only has
            // the field set.
            if (fetched) {
                conference->setActive(row->m_audioConference->m_bActive);
            } else {
                conference->m_bActive = row->m_audioConference->m_bActive;
            }
            break;
        }
    }
    if (QKConferenceEngine* engine = QKViewSlots::instance().conferenceEngine) {
        engine->switchToV15NewConferenceWindow(conference);
    }
}

}  // namespace

void QKSession::onGotScheduleConferenceTemplate(const RequestUpsertScheduledConference& msg) {
    openConference(m_conferences, msg, false);
}

void QKSession::onGotScheduledConferenceInfo(const RequestUpsertScheduledConference& msg) {
    openConference(m_conferences, msg, true);
}

// Merges the PBX's audio conferences into the list by id; the web meetings in it are left alone.
// The action of the whole message is only logged: each item's own action decides whether its row
// is removed, changed or added. The views are told once, after the last item.
void QKSession::onGotScheduledConferences(const Conferences& list, int action) {
    klv(m_nSession, QStringLiteral("got %1 active scheduled conferences, action %2")
                        .arg(list.items_size())
                        .arg(actionAsText(action)));
    // Compares m_id, the conference's own id, not the schedule id in m_confid. The result is an
    // iterator, which is good only until the next push_back or erase.
    auto audioRow = [this](int id) {
        return std::find_if(m_conferences.begin(), m_conferences.end(), [id](const auto& row) {
            return row->m_bIsAudio && row->m_audioConference && row->m_audioConference->m_id == id;
        });
    };
    if (list.items_size() > kMostConferences) {
        klv(m_nSession, QStringLiteral("only the first %1 conferences read").arg(kMostConferences));
    }
    for (int i = 0; i < std::min(list.items_size(), kMostConferences); ++i) {
        const ConferenceState& item = list.items(i);
        auto it = audioRow(item.id());
        if (item.action() == Deleted) {
            if (it != m_conferences.end()) {
                // Copies the shared pointer before the erase, because the log line and the window
                // still need the record after its row is gone.
                const auto record = (*it)->m_audioConference;
                m_conferences.erase(it);
                klv(m_nSession, QStringLiteral("deleted conference id %1").arg(record->m_id));
                if (QKConferenceWindowView* window = QKViewSlots::instance().conferenceWindow) {
                    // The window gets the schedule id, although the row was found by the
                    // conference id.
                    window->onAudioConferenceEnded(record->m_confid);
                }
            }
            continue;
        }
        std::shared_ptr<V15ConferenceStats> row;
        if (it != m_conferences.end()) {
            row = *it;
        } else if (int(m_conferences.size()) >= kMostConferences) {
            // Goes on with the next item instead of ending the loop, so a full list still takes
            // updates and deletions for the rows it has. Web meetings count towards the limit too.
            continue;
        } else {
            row = V15ConferenceStats::initForAudio();
            row->m_audioConference->m_id = item.id();
            m_conferences.push_back(row);
        }
        NSConferenceStats& r = *row->m_audioConference;
        // From here on, a field the item lacks keeps the value from an earlier message, so a short
        // update that changes only the active state does not lose the name or the PIN.
        if (item.has_scheduleid()) {
            r.m_confid = item.scheduleid();
        }
        if (item.has_isactive()) {
            r.m_bActive = item.isactive();
        }
        if (item.has_isscheduled()) {
            r.m_bScheduled = item.isscheduled();
        }
        if (item.has_name()) {
            r.m_name = recordText(item.name());
        }
        if (item.has_description()) {
            r.m_description = recordText(item.description(), recordtext::kNote);
        }
        if (item.has_pincode()) {
            r.m_pin = recordText(item.pincode());
        }
        if (item.has_startat()) {
            r.m_startDate = displayOf(item.startat());
            // The PBX's own text is kept beside the local display form. With the year first,
            // comparing it as text gives the order in time, which a localised date would not.
            r.m_startDateForSorting = recordText(item.startat());
        }
        // Tests the merged record and not the item, since the schedule id may come from an earlier
        // message.
        if (r.m_confid == 0) {
            row->m_bIsPrivate = true;
        }
        klv(m_nSession, QStringLiteral("setup conference confid:%1 pin:%2")
                            .arg(r.m_confid)
                            .arg(kelvo::secretShape(r.m_pin)));
        if (item.has_participants()) {
            auto& people = r.m_participants;
            // A full list starts from nothing; any other action merges into the participants
            // already known.
            if (item.participants().action() == FullUpdate) {
                people.clear();
            }
            const auto& items = item.participants().items();
            // Limits how many entries of one message are read. The limit further down is needed as
            // well, since several updates could add up: 600 new people and then 600 more.
            for (int k = 0; k < std::min(items.size(), kMostParticipants); ++k) {
                const ConferenceParticipant& p = items.Get(k);
                const QString number = recordText(p.number());
                V15AudioConfParticipantPtr target;
                // The number is tried before the id, so that an entry known by number is found
                // even when the PBX now gives it another id.
                if (!number.isEmpty()) {
                    auto byNumber = std::find_if(people.begin(), people.end(),
                                                 [&](const auto& x) { return x->m_number == number; });
                    if (byNumber != people.end()) {
                        // This copy of the shared pointer stays good after the erase below, which
                        // invalidates the iterator.
                        target = *byNumber;
                        auto other = std::find_if(people.begin(), people.end(), [&](const auto& x) {
                            return x != target && x->m_id == p.id();
                        });
                        if (other != people.end()) {
                            // Here two entries turn out to be the same person. Say one has number
                            // 105 and the other has id 7, and the PBX now sends id 7 with number
                            // 105. The entry with the number takes over the status, the other is
                            // removed, and the survivor gets id 7 below. Without this step the
                            // person would be listed twice.
                            target->m_status = (*other)->m_status;
                            people.erase(other);
                        }
                    }
                }
                if (!target) {
                    // Reached when the number is missing or unknown, for example when an update
                    // carries only an id and a status, or when a known participant has got a new
                    // number.
                    auto byId = std::find_if(people.begin(), people.end(),
                                             [&](const auto& x) { return x->m_id == p.id(); });
                    if (byId != people.end()) {
                        target = *byId;
                    }
                }
                if (!target) {
                    if (int(people.size()) >= kMostParticipants) {
                        // Skips only this new person; later entries for people already in the list
                        // are still applied.
                        continue;
                    }
                    target = std::make_shared<V15AudioConfParticipant>();
                    people.push_back(target);
                }
                target->m_id = p.id();
                // An empty number leaves the known one in place. Once the PBX has named a number,
                // the entry no longer counts as new.
                if (!number.isEmpty()) {
                    target->m_number = number;
                    target->m_bNew = false;
                }
                if (p.has_displayname()) {
                    target->m_name = recordText(p.displayname());
                }
                if (p.has_status()) {
                    // Stored one higher than the PBX's value, so a 0 from the PBX is a 1 here.
                    // Code that compares m_status has to allow for the shift.
                    target->m_status = int(p.status()) + 1;
                }
            }
        }
        if (r.m_participants.empty()) {
            klv(m_nSession, QStringLiteral("no participants in the scheduled conference"));
        }
    }
    tellTab(m_conferences);
    refreshLines();
}

// The 224 that answers this replaces the web meetings in the list. On any other answer, or none,
// the list stays as it was.
bool QKSession::cmdGetWebMeetings() {
    return startCall(QStringLiteral("requesting GetWebMeetings"), QStringLiteral("GetWebMeetings"), 154, {},
                     [](QKSession& s, const GenericMessage* answer, int id) {
                         if (answer && id == 224) {
                             s.onGotWebMeetings(answer->activewebmeetings());
                         }
                     });
}

bool QKSession::cmdDeleteWebMeeting(int32_t id) {
    return startCall(
        QStringLiteral("requesting DeleteWebMeeting"), QStringLiteral("DeleteWebMeeting"), 153,
        [id](QKSession&, GenericMessage& msg) {
            // Deleting uses the same message and id, 153, as creating and changing; the action
            // tells them apart.
            auto* w = msg.mutable_upsertwebmeeting();
            w->set_action(Deleted);
            w->set_id(id);
            w->mutable_participants()->set_action(Deleted);
        },
        [](QKSession& s, const GenericMessage* answer, int messageId) {
            if (!answer || messageId != 207 || !answer->acknowledge().has_success()) {
                return;
            }
            // The tab is looked up when the answer arrives, not when the request is sent. The
            // deleted row is not taken out here: with the tab present, the list is fetched anew
            // and rebuilt. Without it, the row stays until the next list.
            QKConferencesTabView* tab = QKViewSlots::instance().conferencesTab;
            if (answer->acknowledge().success()) {
                klv(s.number(), QStringLiteral("HTTP DeleteWebMeeting succeeded"));
                if (tab) {
                    s.cmdGetWebMeetings();
                }
            } else if (tab) {
                tab->onQKDeleteConferenceFailed(
                    recordText(answer->acknowledge().message(), recordtext::kReason));
            }
        });
}

bool QKSession::cmdUpdateWebMeeting(const V15VideoConference& meeting) {
    // Shared by both handlers, as in cmdCreateScheduledConference, so that later edits by the
    // caller do not change what is sent or started.
    auto sent = std::make_shared<V15VideoConference>(meeting);
    return startCall(
        QStringLiteral("requesting UpdateWebMeeting"), QStringLiteral("UpdateWebMeeting"), 153,
        [sent](QKSession&, GenericMessage& msg) {
            const V15VideoConference& m = *sent;
            // As with audio conferences, -1 means the PBX has given no id yet. It decides the
            // action, whether an id is sent, and how the participants are announced.
            const bool isNew = m.m_id == -1;
            auto* w = msg.mutable_upsertwebmeeting();
            w->set_action(isNew ? Inserted : Updated);
            if (!isNew) {
                w->set_id(m.m_id);
            }
            w->set_startatutc(utf8(kelvo::utcText(m.m_dtStart)));
            w->set_duration(m.m_nDuration);
            w->set_name(utf8(m.m_subject));
            w->set_description(utf8(m.m_notes));
            w->set_hideparticipants(m.m_bHideNames);
            w->set_forcemoderator(m.m_bAllOrganizers);
            w->set_needorganizer(m.m_bOrganizerFirst);
            w->set_preferredmcu(utf8(m.m_preferredMCU));
            auto* people = w->mutable_participants();
            // A new meeting sends its complete list of participants. An existing one sends
            // changes: its current people as Inserted, and after them the removed ones as Deleted.
            people->set_action(isNew ? FullUpdate : Updated);
            for (const auto& p : m.m_participants) {
                auto* item = people->add_items();
                item->set_action(Inserted);
                item->set_name(utf8(p->getName()));
                if (!p->m_email.isEmpty()) {
                    item->set_email(utf8(p->m_email));
                }
                if (!p->m_extension.isEmpty()) {
                    item->set_extensionnumber(utf8(p->m_extension));
                }
            }
            for (const auto& p : m.m_removed) {
                // The key comes from the PBX through fillV15WebMeeting. Someone added and removed
                // again before saving has none, so there is nothing to delete on the other side.
                if (p->m_key2.isEmpty()) {
                    continue;
                }
                auto* item = people->add_items();
                item->set_action(Deleted);
                item->set_key(utf8(p->m_key2));
                item->set_name(utf8(p->m_name));
                if (!p->m_email.isEmpty()) {
                    item->set_email(utf8(p->m_email));
                }
                if (!p->m_extension.isEmpty()) {
                    item->set_extensionnumber(utf8(p->m_extension));
                }
            }
            w->set_disableuserinteractions(!m.m_bParticipantControl);
            w->set_bitratevideo(m.m_nVideoBitrate);
            // One letter for each right: audio and chat without video gives "AT". The first piece
            // is made a std::string so that + joins texts; two plain literals cannot be added.
            w->set_participantsproperties(std::string(m.m_bPartHasAudio ? "A" : "") +
                                          (m.m_bPartHasVideo ? "V" : "") + (m.m_bPartHasChat ? "T" : ""));
            w->set_calendartype(CalendarServiceType(5));
        },
        [sent](QKSession& s, const GenericMessage* answer, int id) {
            if (!answer) {
                tellConferenceWindow(nullptr, false);
                return;
            }
            std::shared_ptr<V15VideoConference> meeting = sent;
            // For a 153 the PBX returns the meeting itself, and a fresh record is filled from it,
            // so that the steps below use the PBX's data instead of what was sent. A plain 207
            // brings no meeting, and the sent copy is used.
            if (id == 153) {
                klv(s.number(), QStringLiteral("HTTP UpdateWebMeeting (new) succeeded"));
                meeting = std::make_shared<V15VideoConference>();
                QKSession::fillV15WebMeeting(*meeting, answer->upsertwebmeeting());
                // Starting at once is a wish of the user that the PBX's message does not carry, so
                // it must be copied over or the new meeting would not open.
                meeting->m_bStartNow = sent->m_bStartNow;
            } else if (acknowledged(s.number(), *answer, id)) {
                klv(s.number(), QStringLiteral("HTTP UpdateWebMeeting succeeded"));
            } else {
                tellConferenceWindow(answer, false);
                return;
            }
            tellConferenceWindow(answer, true);
            // Only an open tab needs the new list straight away; without one the request is saved.
            if (QKViewSlots::instance().conferencesTab) {
                s.cmdGetWebMeetings();
            }
            if (meeting->m_bStartNow) {
                const QString url = meeting->composeWebMeetingURL();
                // An empty address means the record cannot be opened yet, and the meeting is then
                // saved without being started.
                if (!url.isEmpty()) {
                    klv(s.number(), QStringLiteral("HTTP UpdateWebMeeting launch webmeeting URL: [%1]")
                                        .arg(recordtext::forLog(url)));
                    meeting->openWebMeeting();
                }
            }
        });
}

// Replaces the record instead of merging. There are no presence tests, so a field missing from the
// message becomes empty, zero or false. That differs from onGotScheduledConferences, where missing
// fields keep their values.
void QKSession::fillV15WebMeeting(V15VideoConference& m, const WebMeetingState& w) {
    m.m_notes = recordText(w.description(), recordtext::kNote);
    m.m_id = w.id();
    m.m_subject = recordText(w.name());
    m.m_pin = recordText(w.pin());
    // The start is kept in three forms: local text to show, the PBX's text to sort by, and a UTC
    // time that cmdUpdateWebMeeting sends back. Text that is no date leaves the first empty and
    // the last invalid.
    m.m_startDate = displayOf(w.startatutc());
    m.m_startDateForSorting = recordText(w.startatutc());
    m.m_dtStart = parseUtc(w.startatutc());
    m.m_nDuration = w.duration();
    m.m_bHideNames = w.hideparticipants();
    m.m_nVideoBitrate = w.bitratevideo();
    m.m_nScreenBitrate = w.bitratedata();
    m.m_preferredMCU = recordText(w.preferredmcu());
    m.m_bParticipantControl = !w.disableuserinteractions();
    m.m_bOrganizerFirst = w.needorganizer();
    m.m_bAllOrganizers = w.forcemoderator();
    m.setParticipantsRights(recordText(w.participantsproperties()));
    m.m_participants.clear();
    // Removals are edits not yet sent; a record just read from the PBX has none.
    m.m_removed.clear();
    // Serves both the participants and the organizer, so the two are read in the same way.
    auto participantOf = [](const WebMeetingParticipant& p) {
        auto out = std::make_shared<V15ConfParticipant>();
        out->m_bModerator = p.moderator();
        out->m_key2 = recordText(p.key());
        out->m_name = recordText(p.name());
        out->m_email = recordText(p.email());
        out->m_extension = recordText(p.extensionnumber());
        return out;
    };
    if (w.has_participants()) {
        const auto& items = w.participants().items();
        for (int k = 0; k < std::min(items.size(), kMostParticipants); ++k) {
            m.m_participants.push_back(participantOf(items.Get(k)));
        }
    }
    // The one part that is not reset: without an organizer in the message, the record keeps the
    // moderator it had.
    if (w.has_organizer()) {
        m.m_moderator = participantOf(w.organizer());
    }
}

void QKSession::onGotWebMeetings(const WebMeetings& list) {
    // All web meetings are dropped and built again from this list, so it has to be complete; a
    // meeting it lacks is gone. Audio conferences stay where they are.
    std::erase_if(m_conferences, [](const auto& row) { return !row->m_bIsAudio; });
    if (list.items_size() > kMostConferences) {
        klv(m_nSession, QStringLiteral("only the first %1 web meetings read").arg(kMostConferences));
    }
    for (int i = 0; i < std::min(list.items_size(), kMostConferences); ++i) {
        const WebMeetingState& item = list.items(i);
        if (item.action() == Deleted) {
            // The earlier web meetings were dropped above, so this can only find one that a
            // previous item of the same list has added.
            auto it = std::find_if(m_conferences.begin(), m_conferences.end(), [&](const auto& row) {
                return !row->m_bIsAudio && row->m_videoConference->m_id == item.id();
            });
            if (it != m_conferences.end()) {
                m_conferences.erase(it);
            }
            continue;
        }
        // The presence test makes the first of two items with the same id win. The limit counts
        // audio conferences as well: with 900 of them there is room for 100 web meetings.
        if (item.name() == "quick meeting" || isWebMeetingPresent(item.id()) ||
            int(m_conferences.size()) >= kMostConferences) {
            continue;
        }
        auto row = V15ConferenceStats::initForVideo();
        fillV15WebMeeting(*row->m_videoConference, item);
        m_conferences.push_back(row);
    }
    QKViewSlots& views = QKViewSlots::instance();
    if (views.conferenceWindow) {
        // Sent after each list, even if no meeting has gone, and without an id.
        views.conferenceWindow->onWebMeetingEnded();
    }
    tellTab(m_conferences);
    refreshLines();
}

// Looks only at web meetings, so an audio conference that happens to have the same id does not
// count.
bool QKSession::isWebMeetingPresent(int32_t id) const {
    return std::any_of(m_conferences.begin(), m_conferences.end(), [id](const auto& row) {
        return !row->m_bIsAudio && row->m_videoConference && row->m_videoConference->m_id == id;
    });
}

bool QKSession::isConferenceScheduled(const QString& name) const {
    klv(m_nSession, QStringLiteral("isConferenceScheduled [%1]").arg(name));
    for (const auto& row : m_conferences) {
        const auto& r = row->m_audioConference;
        // Compares the exact name, including upper and lower case, and only for active
        // conferences; m_bScheduled is not read. Web meetings without an audio record are passed
        // over, and an empty name matches nothing.
        if (r && r->m_bActive && !r->m_name.isEmpty() && r->m_name == name) {
            return true;
        }
    }
    return false;
}

// Hands the tab the list as it stands, without asking the PBX, so a tab that has just opened can
// be filled at once.
void QKSession::refillScheduledConferences() {
    tellTab(m_conferences);
}
