// The PBX's conference schedules as the session turns them into the model's records: a schedule (template or
// fetched conference) into the conference window's record with its participant, moderator and e-mail lists,
// the scheduled conferences' states mirrored into the session's rows with their participants, web meetings
// rebuilt, one web meeting filled. The first byte picks the message, the next two how many times its records
// (or, for a schedule, its lists) are repeated, each copy of a record under another id (up to an 8 MiB
// message), the rest is the message's protobuf encoding.
//
// The session keeps at most a thousand conference rows and a thousand participants a conference, and every
// text of them is a record's length.
#include <QString>
#include <memory>
#include <string>

#include "app/core/CoreLog.h"
#include "app/kelvo/QKSession.h"
#include "app/kelvo/QKViews.h"
#include "app/model/NSConferenceSchedule.h"
#include "app/model/NSConferenceStats.h"
#include "app/model/RecordText.h"
#include "app/model/V15AudioConfParticipant.h"
#include "app/model/V15ConfParticipant.h"
#include "app/model/V15Conference.h"
#include "app/model/V15ConferenceStats.h"
#include "app/model/V15VideoConference.h"
#include "app/schema/GenericMessage.pb.h"
#include "app/schema/SchemaLog.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/QtSupport.h"
#include "fuzz/Script.h"

using namespace Kelvo::Notifications;

namespace {

constexpr size_t kLargestMessage = size_t(8) << 20;
constexpr size_t kMost = 1000;

class Engine : public QKConferenceEngine {
public:
    void switchToV15NewConferenceWindow(const std::shared_ptr<V15Conference>& conference) override {
        opened = conference;
    }
    void UISendNumberAndMakeCall(const QString&) override {}
    std::shared_ptr<V15Conference> opened;
};

Engine* g_engine = nullptr;

void checkText(const QString& text, qsizetype most, const char* what) {
    if (text.size() > most) {
        fuzz::fail("%s of %lld characters", what, static_cast<long long>(text.size()));
    }
}

// Each record copied `times` times in all under ids offset by the copy, short of kLargestMessage bytes.
template <typename Field, typename Renumber>
void repeat(Field* records, unsigned times, Renumber renumber) {
    const int n = records->size();
    size_t bytes = 0;
    for (int i = 0; i < n; ++i) {
        bytes += records->Get(i).ByteSizeLong() + 4;
    }
    for (unsigned t = 1; t < times && n > 0 && bytes * (t + 1) <= kLargestMessage; ++t) {
        for (int i = 0; i < n; ++i) {
            auto* copy = records->Add();
            *copy = records->Get(i);
            renumber(*copy, int(t));
        }
    }
}

std::string repeated(const std::string& list, unsigned times) {
    std::string out;
    for (unsigned t = 0; t < times && out.size() + list.size() + 1 <= kLargestMessage; ++t) {
        out += list + ',';
    }
    return out;
}

void checkSchedule(const NSConferenceSchedule& s) {
    for (const QStringList* list : {&s.m_participants, &s.m_emails, &s.m_moderators}) {
        if (size_t(list->size()) > kMost) {
            fuzz::fail("a schedule list of %lld entries", static_cast<long long>(list->size()));
        }
        for (const QString& entry : *list) {
            checkText(entry, recordtext::kField, "a schedule's entry");
        }
    }
}

void checkRows(const QKSession& session) {
    if (session.conferences().size() > kMost) {
        fuzz::fail("%zu conference rows", session.conferences().size());
    }
    for (const auto& row : session.conferences()) {
        if (row->m_audioConference) {
            const NSConferenceStats& r = *row->m_audioConference;
            checkText(r.m_name, recordtext::kField, "a conference name");
            checkText(r.m_startDateForSorting, recordtext::kField, "a start date");
            if (r.m_participants.size() > kMost) {
                fuzz::fail("a conference of %zu participants", r.m_participants.size());
            }
            for (const auto& p : r.m_participants) {
                checkText(p->m_number, recordtext::kField, "a participant's number");
            }
        }
        if (row->m_videoConference) {
            const V15VideoConference& m = *row->m_videoConference;
            checkText(m.m_preferredMCU, recordtext::kField, "a meeting's server");
            if (m.m_participants.size() > kMost) {
                fuzz::fail("a meeting of %zu participants", m.m_participants.size());
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz::startQt(argc, argv);
    corelog::setSink([](const QString&) {});
    schema::setLogSink([](schema::LogLevel, std::string_view) {});
    g_engine = new Engine;
    QKViewSlots::instance().conferenceEngine = g_engine;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto [which, times, bytes] = fuzz::repeatedMessage(data, size);
    QKSession session;
    switch (which % 4) {
        case 0: {
            RequestUpsertScheduledConference m;
            if (!m.ParsePartialFromArray(bytes.data(), int(bytes.size()))) {
                return 0;
            }
            m.set_emails(repeated(m.emails(), times));
            m.set_internalparticipants(repeated(m.internalparticipants(), times));
            g_engine->opened.reset();
            session.onGotScheduleConferenceTemplate(m);
            if (!g_engine->opened || !g_engine->opened->m_audioConference) {
                fuzz::fail("no conference window for a schedule");
            }
            checkSchedule(*g_engine->opened->m_audioConference);
            break;
        }
        case 1: {
            Conferences list;
            if (!list.ParsePartialFromArray(bytes.data(), int(bytes.size()))) {
                return 0;
            }
            repeat(list.mutable_items(), times, [](ConferenceState& c, int t) {
                c.set_id(c.id() + t);
                if (c.has_participants()) {
                    repeat(c.mutable_participants()->mutable_items(), 2,
                           [t](ConferenceParticipant& p, int) { p.set_id(p.id() + t); });
                }
            });
            session.onGotScheduledConferences(list, list.action());
            // A second mirror of the same states updates the rows it made.
            session.onGotScheduledConferences(list, list.action());
            break;
        }
        case 2: {
            WebMeetings list;
            if (!list.ParsePartialFromArray(bytes.data(), int(bytes.size()))) {
                return 0;
            }
            repeat(list.mutable_items(), times, [](WebMeetingState& w, int t) { w.set_id(w.id() + t); });
            session.onGotWebMeetings(list);
            break;
        }
        default: {
            WebMeetingState w;
            if (!w.ParsePartialFromArray(bytes.data(), int(bytes.size()))) {
                return 0;
            }
            if (w.has_participants()) {
                repeat(w.mutable_participants()->mutable_items(), times, [](WebMeetingParticipant&, int) {});
            }
            V15VideoConference meeting;
            QKSession::fillV15WebMeeting(meeting, w);
            if (meeting.m_participants.size() > kMost) {
                fuzz::fail("a meeting of %zu participants", meeting.m_participants.size());
            }
            for (const auto& p : meeting.m_participants) {
                checkText(p->m_key2, recordtext::kField, "a participant's key");
                checkText(p->m_email, recordtext::kField, "a participant's address");
            }
            (void)meeting.composeWebMeetingURL();
            break;
        }
    }
    checkRows(session);
    return 0;
}
