/*
 * Decides whether a recents entry can be called and builds the texts for its party, its queue and
 * whoever passed the call on, using the number where a name is absent.
 */
#include "app/model/CallHistoryItem.h"

#include "app/core/Tools.h"
#include "app/model/ModelServices.h"

namespace {
bool present(const QString& s) {
    return tools::stringIsValid(s);
}
}  // namespace

bool CallHistoryItem::isEnabledForCall() const {
    ModelServices& svc = ModelServices::instance();
    return svc.canPerformSIP() && svc.isAvailableLines() &&
           tools::stringIsValidQORNumber(m_number, true, false);
}

// Type 5 adds the queue: the name "Ann" and queue number "800" without a queue name give "Ann
// (800)".
QString CallHistoryItem::getNameOrNumber() const {
    QString text = present(m_name) ? m_name : m_number;
    if (m_type == 5) {
        const QString queue = present(m_queueName) ? m_queueName : m_queueNumber;
        if (present(queue))
            text = QStringLiteral("%1 (%2)").arg(text, queue);
    }
    return text;
}

// Null when neither name nor number is present, even with a known role. A role outside 1 to 4,
// such as the default -1, gets no label; role 2 with "Ann" and "204" gives "Picked up from Ann
// 204".
QString CallHistoryItem::getViaDisplayName() const {
    QString label;
    switch (m_viaRole) {
        case 1:
            label = QStringLiteral("Forwarded by");
            break;
        case 2:
            label = QStringLiteral("Picked up from");
            break;
        case 3:
            label = QStringLiteral("Transferred by");
            break;
        case 4:
            label = QStringLiteral("Joined by");
            break;
        default:
            break;
    }
    QString via;
    if (present(m_viaName) && present(m_viaNumber)) {
        via = QStringLiteral("%1 %2").arg(m_viaName, m_viaNumber);
    } else if (present(m_viaNumber)) {
        via = m_viaNumber;
    } else if (present(m_viaName)) {
        via = m_viaName;
    } else {
        return {};
    }
    return label.isNull() ? via : QStringLiteral("%1 %2").arg(label, via);
}
