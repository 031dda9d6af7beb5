// One entry of the recents list: one party of a call-history record, or one abandoned queue call.
#pragma once

#include <QDateTime>
#include <QString>
#include <cstdint>
#include <memory>

class CallHistoryItem {
public:
    int32_t m_idqk = -1;
    QString m_name;
    QString m_number;
    QString m_strStartTime;
    QString m_strDuration;
    int32_t m_duration = 0;
    int32_t m_type = 0;  // 1 other, 2 missed, 3 outgoing, 4 incoming, 5 abandoned queue call
    int64_t m_datecompare = 0;
    QDateTime m_dtLocal;
    bool m_bQueueIsManager = false;
    int32_t m_nQueueDealtStatus = 0;
    QString m_queueNumber;
    QString m_queueName;
    QString m_viaNumber;
    QString m_viaName;
    int32_t m_viaRole = -1;

    bool isEnabledForCall() const;
    QString getNameOrNumber() const;
    QString getViaDisplayName() const;
};
using CallHistoryItemPtr = std::shared_ptr<CallHistoryItem>;
