#include "app/switchboard/QueueCallsModel.h"

#include "app/core/ImageStore.h"
#include "app/core/Tools.h"
#include "app/core/ToolsDurations.h"
#include "app/core/ToolsWindows.h"
#include "app/switchboard/QueueRecords.h"

#include <QColor>
#include <QIcon>

namespace {

enum Column { Name, Number, Calls, Wait, Aband, Longest, LastLog, TalkTime, Serviced };
const char* const kTitles[] = {".qccall.col.name",    ".qccall.col.number",   ".qccall.col.calls",
                               ".qccall.col.wait",    ".qccall.col.aband",    ".qccall.col.longest",
                               ".qccall.col.lastlog", ".qccall.col.talktime", ".qccall.col.serviced"};
constexpr quintptr kQueueRow = 0;  // internal id of a queue row; an agent row holds its queue's row + 1

}  // namespace

const QStringList& QueueCallsModel::columnIds() {
    static const QStringList ids = {"name",    "number",  "calls", "wait",    "aband",
                                    "longest", "lastlog", "ttime", "serviced"};
    return ids;
}

void QueueCallsModel::setQueues(std::vector<QueuePtr> queues) {
    beginResetModel();
    m_queues = std::move(queues);
    endResetModel();
}

void QueueCallsModel::setConnectionLost(bool lost) {
    m_bConnectionLost = lost;
    redraw();
}

void QueueCallsModel::redraw() {
    emit layoutAboutToBeChanged();
    emit layoutChanged();
}

QueuePtr QueueCallsModel::queueAt(const QModelIndex& index) const {
    if (!index.isValid())
        return nullptr;
    const size_t row = index.internalId() == kQueueRow ? size_t(index.row()) : size_t(index.internalId() - 1);
    return row < m_queues.size() ? m_queues[row] : nullptr;
}

QueueAgentPtr QueueCallsModel::agentAt(const QModelIndex& index) const {
    if (!index.isValid() || index.internalId() == kQueueRow)
        return nullptr;
    const QueuePtr q = queueAt(index);
    return q && size_t(index.row()) < q->m_agents.size() ? q->m_agents[size_t(index.row())] : nullptr;
}

QModelIndex QueueCallsModel::indexOfQueue(int queueId) const {
    for (size_t i = 0; i < m_queues.size(); ++i)
        if (m_queues[i]->m_id == queueId)
            return index(int(i), 0);
    return {};
}

QModelIndex QueueCallsModel::index(int row, int column, const QModelIndex& parent) const {
    if (row < 0 || column < 0 || column >= columnCount())
        return {};
    if (!parent.isValid())
        return size_t(row) < m_queues.size() ? createIndex(row, column, kQueueRow) : QModelIndex();
    if (parent.internalId() != kQueueRow || size_t(parent.row()) >= m_queues.size())
        return {};
    if (size_t(row) >= m_queues[size_t(parent.row())]->m_agents.size())
        return {};
    return createIndex(row, column, quintptr(parent.row() + 1));
}

QModelIndex QueueCallsModel::parent(const QModelIndex& child) const {
    if (!child.isValid() || child.internalId() == kQueueRow)
        return {};
    return createIndex(int(child.internalId() - 1), 0, kQueueRow);
}

int QueueCallsModel::rowCount(const QModelIndex& parent) const {
    if (!parent.isValid())
        return int(m_queues.size());
    if (parent.internalId() != kQueueRow || parent.column() != 0 || size_t(parent.row()) >= m_queues.size())
        return 0;
    return int(m_queues[size_t(parent.row())]->m_agents.size());
}

int QueueCallsModel::columnCount(const QModelIndex&) const {
    return int(columnIds().size());
}

QVariant QueueCallsModel::data(const QModelIndex& index, int role) const {
    const QueuePtr q = queueAt(index);
    if (!q)
        return {};
    const QueueAgentPtr a = agentAt(index);
    if (index.internalId() != kQueueRow && !a)
        return {};
    const int c = index.column();
    if (role == Qt::TextAlignmentRole)
        return (c >= Calls && c != LastLog) ? QVariant(int(Qt::AlignRight | Qt::AlignVCenter)) : QVariant();
    if (role == Qt::ForegroundRole && !a && q->m_bSLABreach && !m_bConnectionLost)
        return QColor(Qt::red);
    if ((role == ImageNameRole || role == Qt::DecorationRole) && a && c == Name) {
        QString image = QStringLiteral("Available24x24@2x");
        if (!a->m_bAvailable || m_bConnectionLost)
            image = QStringLiteral("Disconected24x24@2x");
        else if (a->m_nCallsServicing > 0 || a->m_nCallsWaiting > 0)
            image = QStringLiteral("Away24x24@2x");
        return role == ImageNameRole ? QVariant(image) : QVariant(QIcon(ImageStore::named(image)));
    }
    if (role != Qt::DisplayRole)
        return {};
    if (!a) {
        switch (c) {
            case Name:
                return q->m_name;
            case Number:
                return q->m_number;
            case Calls:
                return q->m_callsServicing;
            case Wait:
                return queues::getCallsWaiting(*q);
            case Aband:
                return q->m_callsAbandoned;
            case Longest:
                return q->m_callsLongestTime;
            case LastLog:
                return queues::getLastLogTime(*q);
            case TalkTime:
                return queues::getTalkTime(*q);
            default:
                return queues::getServicedCalls(*q);
        }
    }
    const bool manage = a->m_bCanManage;
    switch (c) {
        case Name:
            return QStringLiteral(" %1").arg(queues::getDisplayName(*a, m_sortBy));
        case Number:
            return a->m_number;
        case Calls:
            return queues::getCallsServicing(*a);
        case Wait:
            return queues::getCallsWaiting(*a);
        case Aband:
            return manage ? QString::number(a->m_nCallsAbandoned) : QString();
        case LastLog:
            return manage ? tools::stringGetLocalTimeFromRawDateUTC(queues::getLastLogin(*a)) : QString();
        case TalkTime:
            return manage ? tools::stringFormatClockDuration(long(a->m_tTalkTime), true) : QString();
        case Serviced:
            return manage ? QString::number(a->m_nCallsServiced) : QString();
        default:
            return QString();
    }
}

QVariant QueueCallsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= columnCount())
        return {};
    if (role == tools::kColumnIdRole)
        return columnIds()[section];
    if (role == Qt::DisplayRole)
        return tools::translate(QString::fromLatin1(kTitles[section]));
    return {};
}
