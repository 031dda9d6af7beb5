/*
 * Turns queue and agent records into the texts shown for them, and sorts a queue's agents.
 * Displayed names and sort keys come from one helper, so missing and repeated names are treated
 * alike in both. Queue totals are computed from the agent list at each call, which needs non-null
 * agents.
 */
#include "app/switchboard/QueueRecords.h"

#include "app/core/Tools.h"

#include <algorithm>

namespace queues {

namespace {

QString join(const QString& first, const QString& second) {
    return QStringLiteral("%1 %2").arg(first, second);
}

// "Ann" and "Lee" give "Ann Lee", or "Lee Ann" with `lastFirst`. The order matters only when two
// different names are present.
QString names(const QueueAgent& a, bool lastFirst) {
    const bool hasFirst = !a.m_firstName.isEmpty(), hasLast = !a.m_lastName.isEmpty();
    if (!hasFirst && !hasLast)
        return QStringLiteral("");
    if (!hasFirst)
        return a.m_lastName;
    if (!hasLast || tools::stringEquals(a.m_firstName, a.m_lastName))
        return a.m_firstName;
    return lastFirst ? join(a.m_lastName, a.m_firstName) : join(a.m_firstName, a.m_lastName);
}

}  // namespace

QString getDisplayName(const QueueAgent& agent, int sortBy) {
    return names(agent, sortBy == 2);
}

QString getSortFirstLast(const QueueAgent& agent) {
    return names(agent, false);
}

QString getSortLastFirst(const QueueAgent& agent) {
    return names(agent, true);
}

int64_t getLastLogin(const QueueAgent& agent) {
    return std::max(agent.m_tLastLogIn, agent.m_tLastLogOut);
}

// Null rather than "0" keeps an unknown figure apart from a real zero.
QString getCallsServicing(const QueueAgent& agent) {
    return agent.m_bCanManage ? QString::number(agent.m_nCallsServicing) : QString();
}

QString getCallsWaiting(const QueueAgent& agent) {
    return agent.m_bCanManage ? QString::number(agent.m_nCallsWaiting) : QString();
}

QString getCallsWaiting(const Queue& queue) {
    return QString::number(queue.m_nCallsWaiting + queue.m_nCallsPolling);
}

QString getServicedCalls(const Queue& queue) {
    return QString::number(queue.m_nCallsServiced);
}

QString getTalkTime(const Queue& queue) {
    int64_t total = 0;
    for (const auto& a : queue.m_agents)
        total += a->m_tTalkTime;
    return tools::stringFormatClockDuration(long(total), true);
}

// Zero serves as "no time yet", both as the start of the maximum and as the test for a null
// result.
QString getLastLogTime(const Queue& queue) {
    int64_t last = 0;
    for (const auto& a : queue.m_agents)
        last = std::max(last, getLastLogin(*a));
    return last == 0 ? QString() : tools::stringGetLocalTimeFromRawDateUTC(last);
}

// The key is built anew for each comparison. Text order puts "10" before "9" and capitals before
// small letters; agents with equal keys keep their order, so repeated sorting does not shuffle
// them.
void sortAgents(Queue& queue, int sortBy) {
    auto key = [sortBy](const QueueAgent& a) {
        return sortBy == 1 ? getSortFirstLast(a) : sortBy == 2 ? getSortLastFirst(a) : a.m_number;
    };
    std::stable_sort(queue.m_agents.begin(), queue.m_agents.end(),
                     [&](const QueueAgentPtr& x, const QueueAgentPtr& y) {
                         return QString::compare(key(*x), key(*y), Qt::CaseSensitive) < 0;
                     });
}

}  // namespace queues
