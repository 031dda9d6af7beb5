// Call legs the PBX reports: the user's own legs (tag and recording state) and the legs of other extensions,
// queues, parkings and IVRs that the switchboard's active-calls and queue views show.
//
// Main thread only; the session owns the lists, views get shared records.
#pragma once

#include <QDateTime>
#include <QString>
#include <chrono>
#include <cstdint>
#include <memory>

class PresenceItem;

// One leg of another party, keyed by (m_id, m_queue, m_agent).
struct ActiveCall {
    int32_t m_id = 0;
    int32_t m_queue = -2;  // -2 for presence members, parkings and IVRs
    int32_t m_agent = -2;
    int32_t m_callid = 0;
    bool m_bIncoming = false;
    bool m_bHasSLABreach = false;
    QString m_ownernumber;
    QString m_ownername;
    QString m_othernumber;
    QString m_othername;
    QString m_start;  // local time of day
    QString m_answered;
    QDateTime m_dtAnswered;
    int64_t m_datecomparestart = 0;
    int64_t m_datecompareanswered = 0;
    int32_t m_state = 0;  // LocalConnectionState
    int32_t m_dnOther = 0;
    int32_t m_rights = 0;      // bits: 1 drop, 2 divert, 4 transfer, 8 pickup, 16 barge-in
    bool m_bBargedIn = false;  // the user barged in, whispered or listened on this leg (switchboard)
    std::shared_ptr<PresenceItem> m_presenceItem;
    int32_t m_groupId = -1;  // local presence group of m_presenceItem when it was set; -1 none
    std::chrono::milliseconds m_lastSeen{0};  // main-loop time of the last record for this leg
};
using ActiveCallPtr = std::shared_ptr<ActiveCall>;

// One leg of the user's own extension.
struct MyLocalConnection {
    int32_t m_id = 0;
    QString m_tagQor;  // null until the PBX tells it
    bool m_bIsRecording = false;
    bool m_bIsRecPaused = false;
};

// What the line manager is told about the recording of an own leg.
struct QKCallRecordSet {
    int32_t m_callId = 0;
    bool m_bRecording = false;
    bool m_bPaused = false;
};
