#include "app/switchboard/QueueCallsModel.h"

#include "app/core/ImageStore.h"
#include "app/core/Tools.h"
#include "app/core/ToolsDurations.h"
#include "app/core/ToolsWindows.h"
#include "app/switchboard/QueueRecords.h"
#include "app/switchboard/SwitchboardServices.h"

#include <QColor>
#include <QGuiApplication>
#include <QIcon>
#include <algorithm>

namespace {

enum QueueColumn { Name, Number, Calls, Wait, Aband, Longest, LastLog, TalkTime, Serviced };
const char* const kQueueTitles[] = {".qccall.col.name",    ".qccall.col.number",   ".qccall.col.calls",
                                    ".qccall.col.wait",    ".qccall.col.aband",    ".qccall.col.longest",
                                    ".qccall.col.lastlog", ".qccall.col.talktime", ".qccall.col.serviced"};
constexpr quintptr kQueueRow = 0;  // internal id of a queue row; an agent row holds its queue's row + 1

}  // namespace

const QStringList& QueueCallsModel::columnIds() {
    static const QStringList ids = {"name",    "number",  "calls", "wait",    "aband",
                                    "longest", "lastlog", "ttime", "serviced"};
    return ids;
}

void QueueCallsModel::fill(Shown& shown, const Queue& q) const {
    shown.row = renderQueue(q);
    shown.agents.clear();
    shown.agentRows.clear();
    for (const QueueAgentPtr& a : q.m_agents)
        if (a) {
            shown.agents.push_back(a);
            shown.agentRows.push_back(renderAgent(*a));
        }
}

void QueueCallsModel::setQueues(std::vector<QueuePtr> queues) {
    const bool same = std::equal(queues.begin(), queues.end(), m_queues.begin(), m_queues.end(),
                                 [](const QueuePtr& a, const QueuePtr& b) { return a->m_id == b->m_id; });
    if (!same) {
        beginResetModel();
        m_queues = std::move(queues);
        m_shown.assign(m_queues.size(), Shown());
        for (size_t i = 0; i < m_queues.size(); ++i)
            fill(m_shown[i], *m_queues[i]);
        endResetModel();
        return;
    }
    m_queues = std::move(queues);
    redraw();
}

void QueueCallsModel::setConnectionLost(bool lost) {
    if (lost == m_bConnectionLost)
        return;
    m_bConnectionLost = lost;
    redraw();
}

void QueueCallsModel::report(const Row& before, const Row& now, int row, const QModelIndex& parent) {
    int first = -1, last = -1;
    if (before.breach != now.breach || before.image != now.image)
        first = 0;
    for (int c = 0; c < int(now.text.size()); ++c)
        if (before.text[size_t(c)] != now.text[size_t(c)]) {
            first = first < 0 ? c : first;
            last = c;
        }
    if (before.breach != now.breach)
        last = int(now.text.size()) - 1;  // the colour of the whole row
    if (first < 0)
        return;
    emit dataChanged(index(row, first, parent), index(row, std::max(first, last), parent));
}

void QueueCallsModel::redraw() {
    for (size_t i = 0; i < m_queues.size(); ++i) {
        const Queue& q = *m_queues[i];
        Shown& shown = m_shown[i];
        Row row = renderQueue(q);
        std::swap(row, shown.row);
        report(row, shown.row, int(i), {});

        std::vector<QueueAgentPtr> agents;
        for (const QueueAgentPtr& a : q.m_agents)
            if (a)
                agents.push_back(a);
        const QModelIndex parent = index(int(i), 0);
        if (agents.size() < shown.agents.size()) {
            beginRemoveRows(parent, int(agents.size()), int(shown.agents.size()) - 1);
            shown.agents.resize(agents.size());
            shown.agentRows.resize(agents.size());
            endRemoveRows();
        }
        for (size_t k = 0; k < shown.agents.size(); ++k) {
            shown.agents[k] = agents[k];
            Row now = renderAgent(*agents[k]);
            std::swap(now, shown.agentRows[k]);
            report(now, shown.agentRows[k], int(k), parent);
        }
        if (agents.size() > shown.agents.size()) {
            beginInsertRows(parent, int(shown.agents.size()), int(agents.size()) - 1);
            for (size_t k = shown.agents.size(); k < agents.size(); ++k) {
                shown.agentRows.push_back(renderAgent(*agents[k]));
                shown.agents.push_back(agents[k]);
            }
            endInsertRows();
        }
    }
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
    const size_t queue = size_t(index.internalId() - 1);
    if (queue >= m_shown.size() || size_t(index.row()) >= m_shown[queue].agents.size())
        return nullptr;
    return m_shown[queue].agents[size_t(index.row())];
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
    if (parent.internalId() != kQueueRow || size_t(parent.row()) >= m_shown.size())
        return {};
    if (size_t(row) >= m_shown[size_t(parent.row())].agents.size())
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
    if (parent.internalId() != kQueueRow || parent.column() != 0 || size_t(parent.row()) >= m_shown.size())
        return 0;
    return int(m_shown[size_t(parent.row())].agents.size());
}

int QueueCallsModel::columnCount(const QModelIndex&) const {
    return int(columnIds().size());
}

QueueCallsModel::Row QueueCallsModel::renderQueue(const Queue& q) const {
    Row r;
    r.text[Name] = q.m_name;
    r.text[Number] = q.m_number;
    r.text[Calls] = q.m_callsServicing;
    r.text[Wait] = queues::getCallsWaiting(q);
    r.text[Aband] = q.m_callsAbandoned;
    r.text[Longest] = q.m_callsLongestTime;
    r.text[LastLog] = queues::getLastLogTime(q);
    r.text[TalkTime] = queues::getTalkTime(q);
    r.text[Serviced] = queues::getServicedCalls(q);
    r.breach = q.m_bSLABreach && !m_bConnectionLost;
    return r;
}

QueueCallsModel::Row QueueCallsModel::renderAgent(const QueueAgent& a) const {
    Row r;
    const bool manage = a.m_bCanManage;
    r.text[Name] = QStringLiteral(" %1").arg(queues::getDisplayName(a, m_sortBy));
    r.text[Number] = a.m_number;
    r.text[Calls] = queues::getCallsServicing(a);
    r.text[Wait] = queues::getCallsWaiting(a);
    if (manage) {
        r.text[Aband] = QString::number(a.m_nCallsAbandoned);
        r.text[LastLog] = tools::stringGetLocalTimeFromRawDateUTC(queues::getLastLogin(a));
        r.text[TalkTime] = tools::stringFormatClockDuration(long(a.m_tTalkTime), true);
        r.text[Serviced] = QString::number(a.m_nCallsServiced);
    }
    r.image = QStringLiteral("Available24x24@2x");
    if (!a.m_bAvailable || m_bConnectionLost)
        r.image = QStringLiteral("Disconected24x24@2x");
    else if (a.m_nCallsServicing > 0 || a.m_nCallsWaiting > 0)
        r.image = QStringLiteral("Away24x24@2x");
    return r;
}

QVariant QueueCallsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid())
        return {};
    const Row* row = nullptr;
    const size_t queue =
        index.internalId() == kQueueRow ? size_t(index.row()) : size_t(index.internalId() - 1);
    if (queue >= m_shown.size())
        return {};
    const bool agent = index.internalId() != kQueueRow;
    if (!agent)
        row = &m_shown[queue].row;
    else if (size_t(index.row()) < m_shown[queue].agentRows.size())
        row = &m_shown[queue].agentRows[size_t(index.row())];
    if (!row)
        return {};
    const int c = index.column();
    switch (role) {
        case Qt::TextAlignmentRole:
            return (c >= Calls && c != LastLog) ? QVariant(int(Qt::AlignRight | Qt::AlignVCenter))
                                                : QVariant();
        case Qt::ForegroundRole:
            // A breached limit in the alarm red, a step lighter on the dark list, a step darker on the light.
            if (!row->breach)
                return {};
            return SwitchboardServices::instance().scheme() == 1 ? QColor(0xC8, 0x00, 0x00)
                                                                 : QColor(0xFF, 0x6B, 0x6B);
        case ImageNameRole:
            return agent && c == Name ? QVariant(row->image) : QVariant();
        case Qt::DecorationRole:
            // The status in the forms for the scheme's rows and its selection.
            return agent && c == Name ? QVariant(ImageStore::icon(row->image, QGuiApplication::palette()))
                                      : QVariant();
        case Qt::DisplayRole:
            return row->text[size_t(c)];
        default:
            return {};
    }
}

QVariant QueueCallsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= columnCount())
        return {};
    if (role == tools::kColumnIdRole)
        return columnIds()[section];
    if (role == Qt::DisplayRole)
        return tools::translate(QString::fromLatin1(kQueueTitles[section]));
    return {};
}
