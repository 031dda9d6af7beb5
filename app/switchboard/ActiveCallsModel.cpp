#include "app/switchboard/ActiveCallsModel.h"

#include "app/core/ImageStore.h"
#include "app/core/ToolsDurations.h"
#include "app/core/ToolsWindows.h"

#include <QColor>
#include <QPalette>
#include <algorithm>

namespace {

enum Column { State, Extension, Partner, Start, Answered, Status, Duration, Details };

const char* const kTitles[] = {"",
                               ".accall.col.extension",
                               ".accall.col.partner",
                               "Start time",
                               "Answer time",
                               ".pre.col.status",
                               ".ch.col.duration",
                               ".details"};

const QString kOfflineImage = QStringLiteral("Disconected24x24@2x");

}  // namespace

const QStringList& ActiveCallsModel::columnIds() {
    static const QStringList ids = {"state",    "extension", "partner",  "start",
                                    "answered", "status",    "duration", "details"};
    return ids;
}

void ActiveCallsModel::setRows(std::vector<UIActiveCallPtr> rows) {
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

void ActiveCallsModel::setConnectionLost(bool lost) {
    m_bConnectionLost = lost;
    if (!m_rows.empty())
        emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
}

void ActiveCallsModel::tick() {
    if (!m_rows.empty())
        emit dataChanged(index(0, Duration), index(rowCount() - 1, Duration), {Qt::DisplayRole});
}

int ActiveCallsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_rows.size());
}

int ActiveCallsModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(columnIds().size());
}

QVariant ActiveCallsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const UIActiveCall& r = *m_rows[size_t(index.row())];
    const int c = index.column();
    switch (role) {
        case Qt::DisplayRole:
            switch (c) {
                case Extension:
                    return r.m_callerName;
                case Partner:
                    return r.m_calleeName;
                case Start:
                    return r.m_start;
                case Answered:
                    return r.m_answered;
                case Status:
                    return r.m_status;
                case Duration:
                    return r.durationString();
                case Details:
                    return r.m_details;
                default:
                    return {};
            }
        case Qt::DecorationRole:
            if (c != State)
                return {};
            return ImageStore::named(m_bConnectionLost ? kOfflineImage : r.m_image);
        case Qt::ToolTipRole:
            return (c == State && !m_bConnectionLost) ? QVariant(r.m_status) : QVariant();
        case Qt::ForegroundRole:
            return m_bConnectionLost ? QVariant(QPalette().color(QPalette::Disabled, QPalette::Text))
                                     : QVariant();
        case Qt::UserRole:  // the image name, for tests and the gallery
            return m_bConnectionLost ? kOfflineImage : r.m_image;
        default:
            return {};
    }
}

QVariant ActiveCallsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= columnCount())
        return {};
    if (role == tools::kColumnIdRole)
        return columnIds()[section];
    if (role == Qt::DisplayRole)
        return section == State ? QString() : tools::translate(QString::fromLatin1(kTitles[section]));
    return {};
}

void ActiveCallsModel::sortRows(std::vector<UIActiveCallPtr>& rows, const QString& key, bool ascending) {
    const int c = int(columnIds().indexOf(key));
    if (c <= State)
        return;
    auto text = [c](const UIActiveCall& r) -> const QString& {
        switch (c) {
            case Extension:
                return r.m_callerName;
            case Partner:
                return r.m_calleeName;
            case Status:
                return r.m_status;
            default:
                return r.m_details;
        }
    };
    auto number = [c](const UIActiveCall& r) -> int64_t {
        switch (c) {
            case Start:
                return r.m_datecomparestart;
            case Answered:
                return r.m_datecompareanswered;
            default:
                return r.duration();
        }
    };
    const bool numeric = c == Start || c == Answered || c == Duration;
    std::stable_sort(rows.begin(), rows.end(), [&](const UIActiveCallPtr& a, const UIActiveCallPtr& b) {
        const UIActiveCall& x = ascending ? *a : *b;
        const UIActiveCall& y = ascending ? *b : *a;
        if (numeric)
            return number(x) < number(y);
        return QString::compare(text(x), text(y), Qt::CaseSensitive) < 0;
    });
}

void ActiveCallsModel::sort(int column, Qt::SortOrder order) {
    if (column < 0 || column >= columnCount())
        return;
    emit layoutAboutToBeChanged();
    // The selection follows its rows through the sort.
    const QModelIndexList before = persistentIndexList();
    std::vector<UIActiveCallPtr> held;
    for (const QModelIndex& i : before)
        held.push_back(m_rows[size_t(i.row())]);
    sortRows(m_rows, columnIds()[column], order == Qt::AscendingOrder);
    QModelIndexList after;
    for (size_t k = 0; k < held.size(); ++k) {
        const auto it = std::find(m_rows.begin(), m_rows.end(), held[k]);
        after << index(int(it - m_rows.begin()), before[int(k)].column());
    }
    changePersistentIndexList(before, after);
    emit layoutChanged();
}
