// The queues panel's tree model: queues at the top level, their agents beneath, nine columns known by
// identifier. A queue in breach of its service level is drawn red; agents carry a status bullet; the
// connection-lost look greys the bullets and drops the red.
//
// Main thread only; the queues are the session's records, the panel hands over the shown list whole.
#pragma once

#include "app/kelvo/Queue.h"

#include <QAbstractItemModel>
#include <QStringList>
#include <vector>

class QueueCallsModel : public QAbstractItemModel {
    Q_OBJECT
public:
    static const QStringList& columnIds();
    enum { ImageNameRole = Qt::UserRole + 1 };

    using QAbstractItemModel::QAbstractItemModel;

    void setQueues(std::vector<QueuePtr> queues);
    const std::vector<QueuePtr>& queues() const { return m_queues; }
    void setConnectionLost(bool lost);
    bool connectionLost() const { return m_bConnectionLost; }
    void setSortBy(int sortBy) { m_sortBy = sortBy; }
    void redraw();
    // The queue of a row and, for an agent row, the agent.
    QueuePtr queueAt(const QModelIndex& index) const;
    QueueAgentPtr agentAt(const QModelIndex& index) const;
    QModelIndex indexOfQueue(int queueId) const;

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    std::vector<QueuePtr> m_queues;
    bool m_bConnectionLost = true;
    int m_sortBy = 0;
};
