// The user's own state: 103 changes the profile in force, its override, the queue log-in or DND, 108 a
// profile's rules, each reported back on the user's stream (201); 132 logs an agent in or out of a queue
// and pushes the agent's new status (211); 167 starts, stops, pauses or resumes the recording of one of the
// user's legs and reports the leg's recording state (201 Connections).
#include "app/schema/GenericMessage.pb.h"
#include "testing/fakepbx/FakePbx.h"

namespace fakepbx {

using namespace Kelvo::Notifications;

namespace {

// Turns status requests into notifications. Each handler is registered under its message number:
// 103, 108 and 167 start from the 201 skeleton built here, fill in what the request carries and
// hand it to pushToUser, while 132 first checks the queue in m_state and then either answers a
// refusal or pushes a 211. Of these changes only a plain profile switch is written back to
// m_state; the others exist in the push alone, so a later look at the state does not show them. An
// unknown user is reported under id 0.
GenericMessage ownUpdate(const User* u) {
    GenericMessage push;
    push.set_messageid(201);
    auto* info = push.mutable_myinfo();
    info->set_action(Updated);
    info->set_id(u ? u->id : 0);
    return push;
}

}  // namespace

void FakePbx::installStatusHandlers() {
    setHandler(103, [this](const QString& user, const GenericMessage& req, GenericMessage&) {
        const RequestChangeStatus& r = req.changestatus();
        auto it = m_state.users.find(user);
        // Looked up in the map itself, because m_state.user() returns a const pointer and the
        // profile switch below writes to the user.
        User* u = it == m_state.users.end() ? nullptr : &it->second;
        GenericMessage push = ownUpdate(u);
        auto* info = push.mutable_myinfo();
        if (r.has_overrideprofileaction()) {
            // Every action but OverrideEnd puts an override in force; ending one sends the flag as
            // false, with no profile, expiry or attached data. When an action is present,
            // profileid names the override's profile and the stored currentProfile stays as it is.
            const bool set = r.overrideprofileaction() != OverrideEnd;
            info->set_hascurrentprofileoverride(set);
            if (set) {
                info->set_currentprofileoverride(r.profileid());
                if (r.has_overrideexpiresatutctime()) {
                    *info->mutable_overrideexpiresatutctime() = r.overrideexpiresatutctime();
                } else if (r.has_overrideexpiresseconds()) {
                    // A relative expiry is turned into an absolute UTC time, and counts only when
                    // the request has no absolute one. All six parts come from this one value, so
                    // the date rolls over with the time: 90 seconds from 23:59:30 gives 00:01:00
                    // on the next day.
                    const QDateTime at = QDateTime::currentDateTimeUtc().addSecs(r.overrideexpiresseconds());
                    auto* t = info->mutable_overrideexpiresatutctime();
                    t->set_year(at.date().year());
                    t->set_month(at.date().month());
                    t->set_day(at.date().day());
                    t->set_hour(at.time().hour());
                    t->set_minute(at.time().minute());
                    t->set_second(at.time().second());
                }
                if (r.has_overrideattacheddata()) {
                    info->set_overrideattacheddata(r.overrideattacheddata());
                }
            }
        } else if (r.has_profileid()) {
            if (u) {
                u->currentProfile = r.profileid();
            }
            info->set_currentprofile(r.profileid());
        }
        if (r.has_custommessage()) {
            auto* profiles = info->mutable_myprofiles();
            profiles->set_action(Updated);
            auto* p = profiles->add_items();
            p->set_action(Updated);
            // The text belongs to the profile the request names, else to the user's stored one,
            // else to profile 1. A request with only a text, from a user whose currentProfile is
            // 3, updates item 3.
            p->set_id(r.has_profileid() ? r.profileid() : (u ? u->currentProfile : 1));
            p->set_custommessage(r.custommessage());
        }
        if (r.has_queuestatus()) {
            info->set_queuestatus(r.queuestatus());
        }
        // Presence is tested, not the value: an explicit false is pushed as false, while a request
        // without the field leaves it out of the push.
        if (r.has_dnd()) {
            info->set_dnd(r.dnd());
        }
        pushToUser(user, push);
    });
    setHandler(108, [this](const QString& user, const GenericMessage& req, GenericMessage&) {
        GenericMessage push = ownUpdate(m_state.user(user));
        auto* profiles = push.mutable_myinfo()->mutable_myprofiles();
        *profiles = req.updatefwdprofiles().update();
        // Has to follow the copy above, which replaces the whole list including its action.
        profiles->set_action(Updated);
        pushToUser(user, push);
    });
    setHandler(167, [this](const QString& user, const GenericMessage& req, GenericMessage&) {
        const RequestControlCallRecording& r = req.recordingcontrol();
        GenericMessage push = ownUpdate(m_state.user(user));
        auto* legs = push.mutable_myinfo()->mutable_connections();
        legs->set_action(Updated);
        auto* leg = legs->add_items();
        leg->set_action(Updated);
        leg->set_id(r.localconnectionid());
        // A paused leg still counts as recording: pause gives true and true, stop gives false and
        // false, any other action true and false.
        leg->set_recording(r.recaction() != RecordingStop);
        leg->set_recordingpaused(r.recaction() == RecordingPause);
        pushToUser(user, push);
    });
    setHandler(132, [this](const QString& user, const GenericMessage& req, GenericMessage& answer) {
        const RequestSetQueueStatus& r = req.setqueuestatus();
        const auto queue = std::find_if(m_state.queues.begin(), m_state.queues.end(),
                                        [&](const QueueEntry& q) { return q.id == r.queueid(); });
        const User* u = m_state.user(user);
        // Without an agent id the request is about the sender.
        const int agentId = r.has_agentid() ? r.agentid() : (u ? u->id : 0);
        const auto agent =
            queue == m_state.queues.end()
                ? QStringList::const_iterator()
                : std::find_if(queue->agents.cbegin(), queue->agents.cend(), [&](const QString& a) {
                      const User* au = m_state.user(a);
                      // Agents are listed by extension but requested by id. An extension that has
                      // no user is matched by its number, so "150" then answers to id 150.
                      return (au ? au->id : a.toInt()) == agentId;
                  });
        // The queue test comes first: without a queue, `agent` is a default-constructed iterator
        // that must not be compared, and there is no list to compare it with.
        if (queue == m_state.queues.end() || agent == queue->agents.cend()) {
            answer.set_messageid(207);
            answer.mutable_acknowledge()->set_success(false);
            answer.mutable_acknowledge()->set_message("Not an agent of this queue");
            return;
        }
        GenericMessage push;
        push.set_messageid(211);
        auto* queues = push.mutable_queuesinfo();
        queues->set_action(Updated);
        auto* item = queues->add_items();
        item->set_action(Updated);
        item->set_id(queue->id);
        auto* agents = item->mutable_agents();
        agents->set_action(Updated);
        auto* a = agents->add_items();
        a->set_action(Updated);
        a->set_id(agentId);
        a->set_number(agent->toStdString());
        a->set_queuestatus(r.newqueuestatus());
        // The push is skipped when no stream is open; the answer is left untouched either way.
        if (streamOpen()) {
            pushMessage(push);
        }
    });
}

}  // namespace fakepbx
