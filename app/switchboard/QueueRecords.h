// What the queues panel and the wallboard show of the session's queue and agent records: names by the
// presence sort order, statistics as texts, the last log-in time and the talk time of a queue.
//
// Main thread only; the records are the session's.
#pragma once

#include "app/kelvo/Queue.h"

#include <QString>

namespace queues {

// Empty when both names are missing; the one present; the first name once when both are equal; otherwise
// both, last name first when `sortBy` is 2.
QString getDisplayName(const ::QueueAgent& agent, int sortBy);
QString getSortFirstLast(const ::QueueAgent& agent);
QString getSortLastFirst(const ::QueueAgent& agent);
int64_t getLastLogin(const ::QueueAgent& agent);
// Null unless the PBX sends the agent's statistics.
QString getCallsServicing(const ::QueueAgent& agent);
QString getCallsWaiting(const ::QueueAgent& agent);

QString getCallsWaiting(const Queue& queue);  // waiting + polling
QString getServicedCalls(const Queue& queue);
QString getTalkTime(const Queue& queue);     // the agents' talk time, hh:mm:ss
QString getLastLogTime(const Queue& queue);  // null when no agent ever logged in or out

// Sorts the queue's own agent list in place (every holder sees the order): 1 first-last, 2 last-first,
// otherwise by number, as plain text.
void sortAgents(Queue& queue, int sortBy);

}  // namespace queues
