// The active-calls table's item model: one row per `UIActiveCall`, eight columns known by identifier, the
// panel's sort rules (text keys case-sensitive, number keys numeric, a stable order among equal keys) and the
// connection-lost look (disabled text, offline image, no tool tips).
//
// A new list is matched to the shown one row by row: only the cells whose text or image changed are
// reported (dataChanged), rows come and go at the end, and the model is never reset, so the table neither
// lays itself out again nor repaints more than what changed. Views read the texts rendered at the update.
//
// Main thread only; the panel owns the rows and hands them over whole.
#pragma once

#include "app/switchboard/UIActiveCall.h"

#include <QAbstractTableModel>
#include <QStringList>
#include <array>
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
    // Redraws the durations that changed.
    void tick();
    // Sorts the rows by a column identifier; an unknown or empty key keeps the order.
    static void sortRows(std::vector<UIActiveCallPtr>& rows, const QString& key, bool ascending);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    // While the connection is lost the rows are stale: shown, and drawn disabled.
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    void sort(int column, Qt::SortOrder order) override;

private:
    // What a row shows, rendered once per update.
    struct Cells {
        std::array<QString, 8> text;
        QString image;
    };
    Cells render(const UIActiveCall& row) const;
    // Reports the columns of `row` whose cells differ from `before`.
    void reportChanges(int row, const Cells& before);

    std::vector<UIActiveCallPtr> m_rows;
    std::vector<Cells> m_cells;
    bool m_bConnectionLost = true;
};
