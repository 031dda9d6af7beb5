#include "app/switchboard/ActiveCallsModel.h"

#include "app/core/ImageStore.h"
#include "app/core/ToolsDurations.h"
#include "app/core/ToolsWindows.h"

#include <QColor>
#include <QGuiApplication>
#include <QPalette>
#include <algorithm>
#include <utility>

namespace {

enum ActiveColumn { State, Extension, Partner, Start, Answered, Status, Duration, Details };

const char* const kActiveTitles[] = {"",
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
    const size_t shown = m_rows.size();
    if (rows.size() < shown) {
        beginRemoveRows({}, int(rows.size()), int(shown) - 1);
        m_rows.resize(rows.size());
        m_cells.resize(rows.size());
        endRemoveRows();
    }
    for (size_t i = 0; i < m_rows.size(); ++i) {
        m_rows[i] = rows[i];
        const Cells before = std::exchange(m_cells[i], render(*rows[i]));
        reportChanges(int(i), before);
    }
    if (rows.size() > m_rows.size()) {
        beginInsertRows({}, int(m_rows.size()), int(rows.size()) - 1);
        for (size_t i = m_rows.size(); i < rows.size(); ++i) {
            m_cells.push_back(render(*rows[i]));
            m_rows.push_back(std::move(rows[i]));
        }
        endInsertRows();
    }
}

ActiveCallsModel::Cells ActiveCallsModel::render(const UIActiveCall& r) const {
    Cells c;
    c.text[State] = r.m_status;  // the image's tool tip
    c.text[Extension] = r.m_callerName;
    c.text[Partner] = r.m_calleeName;
    c.text[Start] = r.m_start;
    c.text[Answered] = r.m_answered;
    c.text[Status] = r.m_status;
    c.text[Duration] = r.durationString();
    c.text[Details] = r.m_details;
    c.image = m_bConnectionLost ? kOfflineImage : r.m_image;
    return c;
}

void ActiveCallsModel::reportChanges(int row, const Cells& before) {
    const Cells& now = m_cells[size_t(row)];
    int first = now.image != before.image ? int(State) : -1;
    int last = first;
    for (int c = Extension; c <= Details; ++c)
        if (now.text[size_t(c)] != before.text[size_t(c)]) {
            first = first < 0 ? c : first;
            last = c;
        }
    if (now.text[State] != before.text[State]) {
        first = State;
        last = std::max(last, int(State));
    }
    if (first >= 0)
        emit dataChanged(index(row, first), index(row, last));
}

void ActiveCallsModel::setConnectionLost(bool lost) {
    if (lost == m_bConnectionLost)
        return;
    m_bConnectionLost = lost;
    for (size_t i = 0; i < m_rows.size(); ++i)
        m_cells[i] = render(*m_rows[i]);
    // The text colour changes in every cell.
    if (!m_rows.empty())
        emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
}

void ActiveCallsModel::tick() {
    for (size_t i = 0; i < m_rows.size(); ++i) {
        QString now = m_rows[i]->durationString();
        if (now == m_cells[i].text[Duration])
            continue;
        m_cells[i].text[Duration] = std::move(now);
        const QModelIndex cell = index(int(i), Duration);
        emit dataChanged(cell, cell, {Qt::DisplayRole});
    }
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
    const Cells& cells = m_cells[size_t(index.row())];
    const int c = index.column();
    switch (role) {
        case Qt::DisplayRole:
            return c == State ? QVariant() : QVariant(cells.text[size_t(c)]);
        case Qt::DecorationRole:
            return c == State ? QVariant(ImageStore::icon(cells.image, QGuiApplication::palette()))
                              : QVariant();
        case Qt::ToolTipRole:
            return (c == State && !m_bConnectionLost) ? QVariant(cells.text[State]) : QVariant();
        case Qt::ForegroundRole:
            return m_bConnectionLost ? QVariant(QPalette().color(QPalette::Disabled, QPalette::Text))
                                     : QVariant();
        case Qt::UserRole:  // the image name, for tests and the gallery
            return cells.image;
        default:
            return {};
    }
}

Qt::ItemFlags ActiveCallsModel::flags(const QModelIndex& index) const {
    const Qt::ItemFlags normal = QAbstractTableModel::flags(index);
    return m_bConnectionLost ? normal & ~Qt::ItemIsEnabled : normal;
}

QVariant ActiveCallsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= columnCount())
        return {};
    if (role == tools::kColumnIdRole)
        return columnIds()[section];
    if (role == Qt::DisplayRole)
        return section == State ? QString() : tools::translate(QString::fromLatin1(kActiveTitles[section]));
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
    if (c == Start || c == Answered || c == Duration) {
        // Each key read once, before the sort: a duration reads the clock, and a comparison that changes
        // its answer while the sort runs leaves the sort's result undefined.
        std::vector<std::pair<int64_t, UIActiveCallPtr>> keyed;
        keyed.reserve(rows.size());
        for (UIActiveCallPtr& r : rows)
            keyed.emplace_back(number(*r), std::move(r));
        std::stable_sort(keyed.begin(), keyed.end(), [ascending](const auto& a, const auto& b) {
            return ascending ? a.first < b.first : b.first < a.first;
        });
        for (size_t i = 0; i < rows.size(); ++i)
            rows[i] = std::move(keyed[i].second);
        return;
    }
    std::stable_sort(rows.begin(), rows.end(), [&](const UIActiveCallPtr& a, const UIActiveCallPtr& b) {
        const UIActiveCall& x = ascending ? *a : *b;
        const UIActiveCall& y = ascending ? *b : *a;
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
    for (size_t i = 0; i < m_rows.size(); ++i)
        m_cells[i] = render(*m_rows[i]);
    QModelIndexList after;
    for (size_t k = 0; k < held.size(); ++k) {
        const auto it = std::find(m_rows.begin(), m_rows.end(), held[k]);
        after << index(int(it - m_rows.begin()), before[int(k)].column());
    }
    changePersistentIndexList(before, after);
    emit layoutChanged();
}
