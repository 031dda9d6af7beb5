// Queues, parking places and IVRs pushed by the PBX: the queue list with its agents, their waiting and served
// calls in the active-call list, the user's queue membership; and an agent's queue log-in.
#include <algorithm>
#include <cstdlib>

#include "app/core/Tools.h"
#include "app/kelvo/KelvoLog.h"
#include "app/kelvo/QKDirectory.h"
#include "app/kelvo/QKHub.h"
#include "app/kelvo/QKSession.h"
#include "app/kelvo/QKText.h"
#include "app/schema/GenericMessage.pb.h"

using kelvo::klv;
using namespace Kelvo::Notifications;

namespace {

// Decimal text the way atoi reads it: leading blanks and a sign, then digits; none gives 0.
int64_t atoiLike(const std::string& s) {
    size_t i = 0;
    while (i < s.size() &&
           (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r' || s[i] == '\v' || s[i] == '\f')) {
        ++i;
    }
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        negative = s[i] == '-';
        ++i;
    }
    // Stops at the first character that is no digit, so "12.75" gives 12. Once n comes near the
    // 64-bit limit, further digits are skipped instead of multiplied in, so a long run of digits
    // cannot overflow.
    int64_t n = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        if (n < INT64_MAX / 10 - 10) {
            n = n * 10 + (s[i] - '0');
        }
    }
    return negative ? -n : n;
}

int32_t atoi32(const std::string& s) {
    // The 64-bit value is clamped before the cast, so "3000000000" gives 2147483647 instead of
    // wrapping to a negative count.
    return int32_t(std::clamp<int64_t>(atoiLike(s), INT32_MIN, INT32_MAX));
}

}  // namespace

// Merges a queue message into the directory by queue id and, within a queue, by agent id. A field
// the message does not carry keeps its earlier value. The active-call refresh, the user's
// abandoned count and the membership flag are worked out after the loop, once per message.
void QKSession::onGotQueuesInfo(const Queues& record) {
    QKDirectory& dir = *m_directory;
    bool changed = false;
    int32_t myAbandoned = 0;
    bool meInUpdate = false;
    if (record.action() == FullUpdate) {
        // A full list replaces the set: queues deleted while the stream was down go too.
        const auto before = dir.queues.size();
        // Queues still listed keep their objects and earlier field values; only the others go. An
        // empty full list removes them all, since none_of is true for an empty range.
        std::erase_if(dir.queues, [&record](const QueuePtr& q) {
            return std::none_of(record.items().begin(), record.items().end(),
                                [&q](const QueueStat& item) { return item.id() == q->m_id; });
        });
        // erase_if can only shrink the list, so a different size means that something was removed.
        changed = changed || dir.queues.size() != before;
    }
    // The items of a message that is itself marked Deleted are not read, but the steps after the
    // loop still run.
    if (record.action() != Deleted && record.items_size() > 0) {
        for (const QueueStat& item : record.items()) {
            const int32_t id = item.id();
            auto found = std::find_if(dir.queues.begin(), dir.queues.end(),
                                      [id](const QueuePtr& q) { return q->m_id == id; });
            if (item.action() == Deleted) {
                if (found != dir.queues.end()) {
                    dir.queues.erase(found);
                }
                changed = true;
                continue;
            }
            QueuePtr q;
            if (found == dir.queues.end()) {
                q = std::make_shared<Queue>();
                q->m_id = id;
                dir.queues.push_back(q);
            } else {
                q = *found;
            }
            if (item.has_name()) {
                q->m_name = recordText(item.name());
            }
            if (item.has_waitingcalls()) {
                // These calls wait in the queue itself, so -2 goes where the agent loop below
                // passes an agent id. The queue's id must be set by now, as the calls are filed
                // under it.
                onGotLocalConnections(nullptr, item.waitingcalls(), q->m_id, -2);
                changed = true;
            }
            if (item.has_number()) {
                q->m_number = recordText(item.number());
                // Runs after the name was read, so that a phonebook entry for the queue's number
                // wins over the name sent in the same item. Without an entry the sent name stays.
                if (ContactPtr c = dir.contacts.lookupNumber(q->m_number, false)) {
                    q->pbitem = c;
                    q->m_name = c->getDisplayName();
                }
            }
            // The figures arrive as text. Some are kept both as a number, for tests and sums, and
            // as the text to show. Each has its own presence test, so a partial update leaves the
            // other figures alone.
            if (item.has_stat()) {
                const QueueStatistics& st = item.stat();
                if (st.has_curcallsservicing()) {
                    q->m_nCallsServicing = atoi32(st.curcallsservicing());
                    q->m_callsServicing = recordText(st.curcallsservicing());
                }
                if (st.has_curcallswaiting())
                    q->m_nCallsWaiting = atoi32(st.curcallswaiting());
                if (st.has_curcallspolling())
                    q->m_nCallsPolling = atoi32(st.curcallspolling());
                if (st.has_totalcallsabandoned()) {
                    q->m_nCallsAbandoned = atoi32(st.totalcallsabandoned());
                    q->m_callsAbandoned = recordText(st.totalcallsabandoned());
                }
                if (st.has_longestwaitingtime()) {
                    q->m_nCallsLongestTime = atoiLike(st.longestwaitingtime());
                    q->m_callsLongestTime =
                        tools::stringFormatClockDuration(long(q->m_nCallsLongestTime), true);
                }
                if (st.has_totalwaitingtime())
                    q->m_nCallsTotalWaitingTime = atoiLike(st.totalwaitingtime());
                if (st.has_totalcallsserviced())
                    q->m_nCallsServiced = atoi32(st.totalcallsserviced());
                if (st.has_totalcallsin())
                    q->m_nCallsTotal = atoi32(st.totalcallsin());
                if (st.has_totalservicingtime())
                    q->m_nTotalTalkTime = atoiLike(st.totalservicingtime());
                if (st.has_totalcallbacksrequested())
                    q->m_nTotalCallbacksRequested = atoi32(st.totalcallbacksrequested());
            }
            if (item.has_agents()) {
                const QueueAgents& agents = item.agents();
                if (agents.action() == FullUpdate) {
                    // Unlike the queues above, agents of a full list are rebuilt as new objects,
                    // so what this message does not carry for an agent falls back to the defaults.
                    q->m_agents.clear();
                }
                for (const Kelvo::Notifications::QueueAgent& a : agents.items()) {
                    const int32_t aid = a.id();
                    auto at = std::find_if(q->m_agents.begin(), q->m_agents.end(),
                                           [aid](const QueueAgentPtr& x) { return x->m_id == aid; });
                    if (a.action() == Deleted) {
                        if (at != q->m_agents.end()) {
                            q->m_agents.erase(at);
                        }
                        changed = true;
                        continue;
                    }
                    QueueAgentPtr agent;
                    if (at == q->m_agents.end()) {
                        // The leading :: picks the model's class; the using directive above also
                        // brings in the protobuf message of the same name.
                        agent = std::make_shared<::QueueAgent>();
                        agent->m_id = aid;
                        agent->m_queueid = q->m_id;
                        q->m_agents.push_back(agent);
                    } else {
                        agent = *at;
                    }
                    if (a.has_queuestatus())
                        agent->m_bAvailable = a.queuestatus();
                    if (a.has_number()) {
                        agent->m_number = recordText(a.number());
                        // The phonebook's names win over those of the PBX. Names sent without a
                        // number are not read, because this whole block depends on the number
                        // being present.
                        if (ContactPtr c = dir.contacts.lookupNumber(agent->m_number, false)) {
                            agent->pbitem = c;
                            agent->m_firstName = c->firstname;
                            agent->m_lastName = c->lastname;
                        } else {
                            // No phonebook entry: the names the PBX sent, where it sent them.
                            if (a.has_firstname())
                                agent->m_firstName = recordText(a.firstname());
                            if (a.has_lastname())
                                agent->m_lastName = recordText(a.lastname());
                        }
                        // Must come before the statistics below, which use the flag. An update
                        // without a number keeps the flag from an earlier one.
                        agent->m_bIsMe = agent->m_number == m_strUser;
                    }
                    if (a.has_activecalls()) {
                        int waiting = 0;
                        // One call files the agent's calls and yields both counts: the return
                        // value is the number being served, and the waiting ones come back through
                        // the last argument.
                        agent->m_nCallsServicing =
                            onGotLocalConnections(nullptr, a.activecalls(), q->m_id, aid, &waiting);
                        agent->m_nCallsWaiting = waiting;
                        changed = true;
                    }
                    if (a.has_stat()) {
                        const QueueAgentStat& st = a.stat();
                        // That statistics came at all is what sets this flag; their content plays
                        // no part.
                        agent->m_bCanManage = true;
                        // Seconds with a fraction: the whole part.
                        if (st.has_lastloginutc())
                            agent->m_tLastLogIn = atoiLike(st.lastloginutc());
                        if (st.has_lastlogoututc())
                            agent->m_tLastLogOut = atoiLike(st.lastlogoututc());
                        if (st.has_totaltimesrefused()) {
                            agent->m_nCallsAbandoned = atoi32(st.totaltimesrefused());
                            // Adds up over the queues in this message: 2 refused calls in one
                            // queue and 3 in another give 5.
                            if (agent->m_bIsMe)
                                myAbandoned += agent->m_nCallsAbandoned;
                        }
                        if (st.has_totaltalktime())
                            agent->m_tTalkTime = atoiLike(st.totaltalktime());
                        if (st.has_totalcallsserviced())
                            agent->m_nCallsServiced = atoi32(st.totalcallsserviced());
                    }
                    if (agent->m_bIsMe)
                        meInUpdate = true;
                }
            }
            // Tests the merged counts, so it also works for an item without statistics. With
            // nobody waiting or being polled there is no call left that could be in breach.
            if (q->m_nCallsWaiting == 0 && q->m_nCallsPolling == 0) {
                q->m_bSLABreach = false;
            }
        }
    }
    // One refresh after the loop covers all queues of the message. It has to follow the loop so
    // that it sees the complete call list.
    if (changed) {
        getActiveCalls(false);
    }
    // Membership is read from the whole queue list, not from this message, because an update may
    // name only queues the user is not in.
    bool member = false;
    for (const QueuePtr& q : dir.queues) {
        for (const QueueAgentPtr& a : q->m_agents) {
            member = member || a->m_number == m_strUser;
        }
    }
    if (myAbandoned != dir.abandonedCount || member || meInUpdate) {
        dir.abandonedCount = myAbandoned;
        // The same three conditions under which startRequest sends. Outside them the mark is not
        // set.
        if (!m_bClosing && m_nState == LoggedIn && m_bStreamStarted) {
            m_bAbandonedCountWanted = true;
        }
    }
    // The hub is told after each message, whether or not the membership changed.
    QKHub::instance().setIsQueueMember(member);
    getQueueCalls(false);
}

// Parked calls join the same active-call list as queue calls. They belong to neither a queue nor
// an agent, so -2 is passed for both. Places without calls are skipped, and a message with none
// causes no refresh.
void QKSession::onGotParkingsInfo(const Parkings& record) {
    bool changed = false;
    for (const ParkingInfo& item : record.items()) {
        if (item.has_waitingcalls() && item.waitingcalls().items_size() > 0) {
            onGotLocalConnections(nullptr, item.waitingcalls(), -2, -2);
            changed = true;
        }
    }
    if (changed) {
        getActiveCalls(false);
    }
}

// Calls waiting in an IVR take the same path as parked ones, with -2 for queue and agent and a
// single refresh at the end.
void QKSession::onGotIVRsInfo(const IVRs& record) {
    bool changed = false;
    for (const IVRInfo& item : record.items()) {
        if (item.has_waitingcalls() && item.waitingcalls().items_size() > 0) {
            onGotLocalConnections(nullptr, item.waitingcalls(), -2, -2);
            changed = true;
        }
    }
    if (changed) {
        getActiveCalls(false);
    }
}

// Asks the PBX to log an agent in or out of a queue. The result tells only whether the request was
// started. The answer handler changes no agent; m_bAvailable is set in onGotQueuesInfo from the
// status the PBX sends.
bool QKSession::cmdSetQueueStatus(int32_t queueId, int32_t agentId, bool loggedIn, const QString& op) {
    return startRequest(
        QStringLiteral("cmdSetQueueStatus"), 132,
        [queueId, agentId, loggedIn](QKSession&, GenericMessage& msg) {
            auto* req = msg.mutable_setqueuestatus();
            req->set_queueid(queueId);
            req->set_agentid(agentId);
            req->set_newqueuestatus(loggedIn);
        },
        [op](QKSession&, const GenericMessage& answer, int id) {
            // Only an explicit Success false is reported. Another message id, a missing
            // acknowledge or a missing flag ends here silently, as success does.
            if (id != 207 || !answer.has_acknowledge() || !answer.acknowledge().has_success() ||
                answer.acknowledge().success()) {
                return;
            }
            const auto& ack = answer.acknowledge();
            QKHub::instance().onQKToggleQueueStatusFailed(textOrNull(ack.message(), recordtext::kReason), op);
        });
}

// Appends to the list without clearing it, so calls already in it stay. The breach result covers
// only the calls copied by this run, and slaBreach may be null when the caller does not need it.
void QKSession::copyQueueCallsForQueue(int32_t queueId, std::vector<ActiveCallPtr>& list,
                                       bool* slaBreach) const {
    bool breach = false;
    for (const ActiveCallPtr& c : m_directory->activeCalls) {
        if (c->m_queue == queueId) {
            list.push_back(c);
            breach = breach || c->m_bHasSLABreach;
        }
    }
    if (slaBreach) {
        *slaBreach = breach;
    }
}

// Returns the live list, not a copy. The next queue message may add or erase entries, which
// invalidates iterators a caller still holds.
const std::vector<QueuePtr>& QKSession::queues() const {
    return m_directory->queues;
}

int32_t QKSession::abandonedCount() const {
    return m_directory->abandonedCount;
}
