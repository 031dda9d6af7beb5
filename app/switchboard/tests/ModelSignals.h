// Records what a model reports to its views, to check that an update reports only what changed.
#pragma once

#include <QAbstractItemModel>
#include <vector>

struct ModelSignals {
    explicit ModelSignals(QAbstractItemModel* model) {
        QObject::connect(model, &QAbstractItemModel::modelReset, [this] { ++resets; });
        QObject::connect(model, &QAbstractItemModel::layoutChanged, [this] { ++layouts; });
        QObject::connect(model, &QAbstractItemModel::rowsInserted,
                         [this](const QModelIndex&, int first, int last) { inserted += last - first + 1; });
        QObject::connect(model, &QAbstractItemModel::rowsRemoved,
                         [this](const QModelIndex&, int first, int last) { removed += last - first + 1; });
        QObject::connect(model, &QAbstractItemModel::dataChanged,
                         [this](const QModelIndex& from, const QModelIndex& to) {
                             changed.push_back({from, to});
                         });
    }
    // The rows reported changed, in report order (one entry per report).
    std::vector<int> changedRows() const {
        std::vector<int> out;
        for (const auto& [from, to] : changed)
            out.push_back(from.row() == to.row() ? from.row() : -1);
        return out;
    }
    void clear() {
        resets = layouts = inserted = removed = 0;
        changed.clear();
    }

    int resets = 0, layouts = 0, inserted = 0, removed = 0;
    std::vector<std::pair<QModelIndex, QModelIndex>> changed;
};
