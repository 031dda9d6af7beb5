// The queues panel's tree model: queues at the top level, their agents beneath, nine columns known by
// identifier. A queue in breach of its service level is drawn red; agents carry a status bullet; the
// connection-lost look greys the bullets and drops the red.
//
// The rows are rendered once per update and matched to the shown ones by position: only changed cells are
// reported, agents come and go at the end of their queue, and only a different set of queues resets the
// model. The agents shown are those of the last update, whatever the session did to its lists since.
//
// Main thread only; the queues are the session's records, the panel hands over the shown list whole.
#pragma once

#include "app/kelvo/Queue.h"

#include <QAbstractItemModel>
#include <QStringList>
#include <array>
#include <vector>

class QueueCallsModel : public QAbstractItemModel {
    Q_OBJECT
public:
    static const QStringList& columnIds();
    enum { ImageNameRole = Qt::UserRole + 1 };

    using QAbstractItemModel::QAbstractItemModel;

    // A list of the same queues (ids in the same order) updates the shown rows; another one resets.
    void setQueues(std::vector<QueuePtr> queues);
    const std::vector<QueuePtr>& queues() const { return m_queues; }
    void setConnectionLost(bool lost);
    bool connectionLost() const { return m_bConnectionLost; }
    // Takes effect with the next update or redraw.
    void setSortBy(int sortBy) { m_sortBy = sortBy; }
    // Renders the rows again (agents re-sorted, breaches, names) and reports what changed.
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
    struct Row {
        std::array<QString, 9> text;
        QString image;  // agents: the bullet
        bool breach = false;
    };
    struct Shown {
        Row row;
        std::vector<QueueAgentPtr> agents;
        std::vector<Row> agentRows;
    };
    Row renderQueue(const Queue& q) const;
    Row renderAgent(const ::QueueAgent& a) const;
    void report(const Row& before, const Row& now, int row, const QModelIndex& parent);
    void fill(Shown& shown, const Queue& q) const;

    std::vector<QueuePtr> m_queues;
    std::vector<Shown> m_shown;
    bool m_bConnectionLost = true;
    int m_sortBy = 0;
};
