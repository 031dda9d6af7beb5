// The active-calls table's item model: one row per `UIActiveCall`, eight columns known by identifier, the
// panel's sort rules (text keys case-sensitive, number keys numeric, a stable order among equal keys) and the
// connection-lost look (disabled text, offline image, no tool tips).
//
// Main thread only; the panel owns the rows and hands them over whole.
#pragma once

#include "app/switchboard/UIActiveCall.h"

#include <QAbstractTableModel>
#include <QStringList>
#include <memory>
#include <vector>

using UIActiveCallPtr = std::shared_ptr<UIActiveCall>;

class ActiveCallsModel : public QAbstractTableModel {
    Q_OBJECT
public:
    static const QStringList& columnIds();  // "state", "extension", ... "details"

    using QAbstractTableModel::QAbstractTableModel;

    void setRows(std::vector<UIActiveCallPtr> rows);
    const std::vector<UIActiveCallPtr>& rows() const { return m_rows; }
    void setConnectionLost(bool lost);
    bool connectionLost() const { return m_bConnectionLost; }
    // Redraws the duration column.
    void tick();
    // Sorts the rows by a column identifier; an unknown or empty key keeps the order.
    static void sortRows(std::vector<UIActiveCallPtr>& rows, const QString& key, bool ascending);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    void sort(int column, Qt::SortOrder order) override;

private:
    std::vector<UIActiveCallPtr> m_rows;
    bool m_bConnectionLost = true;
};
