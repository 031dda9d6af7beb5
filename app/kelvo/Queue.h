// The PBX's call queues as the switchboard's queue panel and wallboard show them: per queue its statistics
// and agents. Filled by the session from the queues records of the stream.
//
// Main thread only; the session owns the list, views get shared records.
#pragma once

#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

class ContactPhonebookItem;

struct QueueAgent {
    int32_t m_id = 0;
    int32_t m_queueid = 0;
    bool m_bAvailable = false;  // logged in to this queue
    QString m_number;
    std::shared_ptr<ContactPhonebookItem> pbitem;
    QString m_firstName;
    QString m_lastName;
    bool m_bIsMe = false;
    int32_t m_nCallsServicing = 0;
    int32_t m_nCallsWaiting = 0;
    bool m_bCanManage = false;
    int64_t m_tLastLogIn = 0;
    int64_t m_tLastLogOut = 0;
    int32_t m_nCallsAbandoned = 0;
    int64_t m_tTalkTime = 0;
    int32_t m_nCallsServiced = 0;
};
// Headers write ::QueueAgent: the schema has a QueueAgent message too, and some sources (and the files
// batched with them in a unity build) see its namespace.
using QueueAgentPtr = std::shared_ptr<::QueueAgent>;

struct Queue {
    int32_t m_id = 0;
    QString m_name;
    QString m_number;
    std::shared_ptr<ContactPhonebookItem> pbitem;
    int32_t m_nCallsServicing = 0;
    QString m_callsServicing;
    int32_t m_nCallsWaiting = 0;
    int32_t m_nCallsPolling = 0;
    int32_t m_nCallsAbandoned = 0;
    QString m_callsAbandoned;
    int64_t m_nCallsLongestTime = 0;
    QString m_callsLongestTime;
    int64_t m_nCallsTotalWaitingTime = 0;
    int32_t m_nCallsServiced = 0;
    int32_t m_nCallsTotal = 0;
    int64_t m_nTotalTalkTime = 0;
    int32_t m_nTotalCallbacksRequested = 0;
    bool m_bSLABreach = false;
    std::vector<QueueAgentPtr> m_agents;
};
using QueuePtr = std::shared_ptr<Queue>;
