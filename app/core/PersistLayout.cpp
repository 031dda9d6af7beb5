/*
 * Keeps the layout tree in memory and moves it between the file, window frames, column headers and
 * filters. load() swaps in the file's tree and save() writes what tree() composes: m_root with the
 * live window-order list laid over it. The save methods copy a table out of m_root, change the
 * copy and insert it back; those for headers and the window order also write the file at once,
 * while frames, floats, filters and video layouts wait for the next save(). Reads go through
 * typed() and boundedReal(), so a damaged value falls back to the caller's default.
 */
#include "app/core/PersistLayout.h"

#include <QAbstractItemModel>
#include <QDir>
#include <QHeaderView>
#include <QTableView>
#include <QTreeView>
#include <algorithm>
#include <cmath>

#include "app/core/CoreLog.h"
#include "app/core/PList.h"
#include "app/core/PersistWindow.h"
#include "app/core/ToolsWindows.h"

namespace {

// Not owned: whoever registers a store must keep it alive, or register another or null, for as
// long as windows may ask for it.
PersistLayout* g_current = nullptr;

const QString kWindows = QStringLiteral("windows");
const QString kLists = QStringLiteral("lists");
const QString kFilters = QStringLiteral("filters");
const QString kOpenedWindows = QStringLiteral("OpenedWindows");
const QString kStartupMode = QStringLiteral("StartupMode");

void logWrongType(const QString& where) {
    corelog::write(QStringLiteral("APP: layout value %1 has the wrong type, ignored").arg(where));
}

// A typed read that logs a present value of the wrong type (and then treats it as absent).
template <typename T>
std::optional<T> typed(std::optional<T> (*get)(const QVariantMap&, const QString&), const QVariantMap& dict,
                       const QString& key, const QString& where) {
    // A missing key is normal and stays silent; contains() tells it apart from a key whose value
    // the getter refused.
    std::optional<T> value = get(dict, key);
    if (!value && dict.contains(key)) {
        logWrongType(where + '/' + key);
    }
    return value;
}

// The orientation is passed on because a model keeps separate header data for rows and columns. An
// empty answer means the column has no identity, so it can be neither stored nor used as a sort
// key.
QString columnId(const QHeaderView* header, int logical) {
    const QAbstractItemModel* model = header->model();
    return model != nullptr
               ? model->headerData(logical, header->orientation(), tools::kColumnIdRole).toString()
               : QString();
}

}  // namespace

PersistLayout::PersistLayout(const QString& dataFolder, bool startupLayout) : m_dataFolder(dataFolder) {
    m_root.insert(kStartupMode, startupLayout);
    m_root.insert(kWindows, QVariantMap());
    m_root.insert(kLists, QVariantMap());
    m_root.insert(kFilters, QVariantMap());
}

PersistLayout* PersistLayout::current() {
    return g_current;
}

void PersistLayout::setCurrent(PersistLayout* layout) {
    g_current = layout;
}

QString PersistLayout::path() const {
    return QDir(m_dataFolder).filePath(kFileName);
}

bool PersistLayout::load() {
    QVariant tree;
    QString error;
    if (!plist::readFile(path(), &tree, &error)) {
        return false;
    }
    // Checked before m_root is touched, so a file of another shape leaves the current store as it
    // was.
    if (tree.typeId() != QMetaType::QVariantMap) {
        corelog::write(QStringLiteral("APP: %1 holds no dictionary, ignored").arg(kFileName));
        return false;
    }
    m_root = tree.toMap();
    // Without this, tree() would keep laying the old live list over the order just read, and the
    // next save would write it back.
    m_wndOrder = nullptr;  // the file's order replaces the list kept so far
    // Makes the three tables dictionaries again, so later reads and writes can rely on that. Other
    // root keys are kept as read, unknown ones included, and go back to the file on the next save.
    for (const QString& key : {kWindows, kLists, kFilters}) {
        if (m_root.contains(key) && m_root.value(key).typeId() != QMetaType::QVariantMap) {
            logWrongType(key);
            m_root.remove(key);
        }
        if (!m_root.contains(key)) {
            m_root.insert(key, QVariantMap());
        }
    }
    // Called last, when the tables are repaired, so the callback can already read the store.
    if (onLoaded) {
        onLoaded();
    }
    return true;
}

// While a live list is registered it wins over any "OpenedWindows" in m_root; without one the
// loaded value shows through. m_root itself is never changed here.
QVariantMap PersistLayout::tree() const {
    QVariantMap root = m_root;
    if (m_wndOrder != nullptr) {
        QVariantList names;
        for (const QString& name : *m_wndOrder) {
            names.append(name);
        }
        root.insert(kOpenedWindows, names);
    }
    return root;
}

bool PersistLayout::save() {
    QString error;
    if (!plist::saveFile(path(), tree(), &error)) {
        corelog::write(QStringLiteral("APP: cannot write %1: %2").arg(kFileName, error));
        return false;
    }
    return true;
}

// Answers a copy, empty when the key is absent. Changing it does nothing to the store until the
// caller inserts it back into m_root.
QVariantMap PersistLayout::table(const QString& key) const {
    return m_root.value(key).toMap();
}

// The window writes its own entry into the copied table, so the entries of other windows survive.
// Only memory changes; save() has to follow for the file.
bool PersistLayout::saveWindowData(PersistWindow* window) {
    if (window == nullptr) {
        return false;
    }
    QVariantMap windows = table(kWindows);
    window->savePersist(&windows);
    m_root.insert(kWindows, windows);
    return true;
}

bool PersistLayout::loadWindowData(PersistWindow* window) const {
    return window != nullptr && window->loadPersist(table(kWindows));
}

// The pointer is kept and read at every later tree() call, so the list must stay alive until
// another list or null is passed or a load succeeds.
void PersistLayout::saveWndOrderData(const QStringList* names) {
    m_wndOrder = names;
    save();
}

void PersistLayout::getWndOrderData(QStringList* names) const {
    if (names == nullptr) {
        return;
    }
    names->clear();
    // Asks tree() rather than m_root, so that a registered live list is what gets read.
    const QVariantMap root = tree();
    const std::optional<QVariantList> stored = typed(&plist::getArray, root, kOpenedWindows, QString());
    if (!stored) {
        return;
    }
    for (const QVariant& name : *stored) {
        // One bad element is logged and skipped; the names around it keep their order.
        if (name.typeId() != QMetaType::QString) {
            logWrongType(kOpenedWindows + QStringLiteral("[]"));
            continue;
        }
        names->append(name.toString());
    }
}

// The value lies at the root beside the tables, so `name` must differ from "windows", "lists",
// "filters" and the other root keys.
void PersistLayout::saveFloat(double value, const QString& name) {
    m_root.insert(name, storedReal(value));
}

// NaN has to go first, since clamp would hand it through and converting it to int is undefined.
// Infinities and huge values end at the limit: 1e12 becomes 16777215, which single precision still
// holds exactly.
std::optional<double> PersistLayout::boundedReal(std::optional<double> v) {
    constexpr double kLimit = 16777215;  // QWIDGETSIZE_MAX
    if (!v || std::isnan(*v))
        return std::nullopt;
    return std::clamp(*v, -kLimit, kLimit);
}

// The default stands in for an absent, mistyped or NaN value; one beyond the limit is clamped
// instead.
double PersistLayout::getFloat(const QString& name, double defValue) const {
    return boundedReal(typed(&plist::getReal, m_root, name, QString())).value_or(defValue);
}

// Builds a fresh entry that replaces the earlier one for `name`, then writes the file. "sorting"
// stays an empty dictionary when no indicator shows or its column has no id; restoreHeader() then
// uses the caller's default sort.
void PersistLayout::saveHeader(const QHeaderView* header, const QString& name) {
    QVariantMap entry;
    QVariantMap sorting;
    const int sortSection = header->sortIndicatorSection();
    if (header->isSortIndicatorShown() && sortSection >= 0 && sortSection < header->count()) {
        const QString by = columnId(header, sortSection);
        if (!by.isEmpty()) {
            sorting.insert(QStringLiteral("by"), by);
            sorting.insert(QStringLiteral("ascending"), header->sortIndicatorOrder() == Qt::AscendingOrder);
        }
    }
    entry.insert(QStringLiteral("sorting"), sorting);
    QVariantList columns;
    // Walks display positions, not logical indexes, so the order of the array is itself the stored
    // column order.
    for (int visual = 0; visual < header->count(); ++visual) {
        const int logical = header->logicalIndex(visual);
        const QString id = columnId(header, logical);
        if (id.isEmpty()) {
            continue;
        }
        QVariantMap column;
        column.insert(QStringLiteral("id"), id);
        column.insert(QStringLiteral("cx"), storedReal(header->sectionSize(logical)));
        columns.append(column);
    }
    entry.insert(QStringLiteral("columns"), columns);
    QVariantMap lists = table(kLists);
    lists.insert(name, entry);
    m_root.insert(kLists, lists);
    save();
}

void PersistLayout::saveListData(QTableView* view, const QString& name) {
    if (view != nullptr) {
        saveHeader(view->horizontalHeader(), name);
    }
}

void PersistLayout::saveTreeData(QTreeView* view, const QString& name) {
    if (view != nullptr) {
        saveHeader(view->header(), name);
    }
}

// Restores order and widths first, then the sort indicator. Columns are matched by id, not by
// position, so an entry stays usable after the model gains, loses or reorders columns.
void PersistLayout::restoreHeader(QHeaderView* header, const QString& name, const QString& sortBy,
                                  bool ascending, bool keepFirst) const {
    const QString where = kLists + '/' + name;
    const QVariantMap lists = table(kLists);
    std::optional<QVariantMap> entry = typed(&plist::getDict, lists, name, kLists);
    std::optional<QVariantList> columns;
    if (entry) {
        columns = typed(&plist::getArray, *entry, QStringLiteral("columns"), where);
    }
    if (columns && !columns->isEmpty()) {
        // Logical indexes in their current display order; the stored ones move to the front in stored order.
        QList<int> working;
        for (int visual = 0; visual < header->count(); ++visual) {
            working.append(header->logicalIndex(visual));
        }
        QList<int> order;
        for (const QVariant& stored : *columns) {
            if (stored.typeId() != QMetaType::QVariantMap) {
                logWrongType(where + QStringLiteral("/columns[]"));
                continue;
            }
            const QVariantMap column = stored.toMap();
            const std::optional<QString> id = typed(&plist::getString, column, QStringLiteral("id"), where);
            if (!id) {
                continue;
            }
            // A match leaves `working`, so a repeated id in the file cannot place the same column
            // twice, and an id the model no longer has matches nothing. The break is needed
            // because takeAt() has shifted the indexes.
            for (int i = 0; i < working.size(); ++i) {
                if (columnId(header, working[i]) != *id) {
                    continue;
                }
                const int logical = working.takeAt(i);
                // A missing or mistyped width leaves the section's size alone, yet the column
                // still takes its stored place.
                if (const std::optional<double> cx =
                        boundedReal(typed(&plist::getReal, column, QStringLiteral("cx"), where))) {
                    header->resizeSection(logical, qRound(*cx));
                }
                order.append(logical);
                break;
            }
        }
        // Columns the file doesn't name follow in their present order. With 0, 1, 2, 3 displayed
        // and the ids of 2 and 0 stored, `order` becomes 2, 0, 1, 3, or 0, 2, 1, 3 with keepFirst.
        order.append(working);
        if (keepFirst && !order.isEmpty()) {
            // The tree draws its branches in logical column 0, which stays first.
            order.removeOne(0);
            order.prepend(0);
        }
        // Fills positions from the left. The visual index is looked up anew each time because
        // every move shifts sections; the wanted one always sits at or right of `visual`, so
        // places already filled stay put.
        for (int visual = 0; visual < order.size(); ++visual) {
            header->moveSection(header->visualIndex(order[visual]), visual);
        }
    }

    QString by = sortBy;
    bool up = ascending;
    if (entry) {
        if (const std::optional<QVariantMap> sorting =
                typed(&plist::getDict, *entry, QStringLiteral("sorting"), where)) {
            const std::optional<QString> storedBy =
                typed(&plist::getString, *sorting, QStringLiteral("by"), where);
            const std::optional<bool> storedUp =
                typed(&plist::getBool, *sorting, QStringLiteral("ascending"), where);
            // Taken only as a pair: a stored column without a direction, or the reverse, leaves
            // both of the caller's defaults in force.
            if (storedBy && storedUp) {
                by = *storedBy;
                up = *storedUp;
            }
        }
    }
    for (int logical = 0; logical < header->count(); ++logical) {
        if (!by.isEmpty() && columnId(header, logical) == by) {
            header->setSortIndicatorShown(true);
            header->setSortIndicator(logical, up ? Qt::AscendingOrder : Qt::DescendingOrder);
            return;
        }
    }
    // A sort key that names no column cannot be shown by the header.
    header->setSortIndicatorShown(false);
}

void PersistLayout::getListData(QTableView* view, const QString& name, const QString& sortBy,
                                bool ascending) const {
    if (view != nullptr) {
        restoreHeader(view->horizontalHeader(), name, sortBy, ascending, false);
    }
}

void PersistLayout::getTreeData(QTreeView* view, const QString& name, const QString& sortBy,
                                bool ascending) const {
    if (view != nullptr) {
        restoreHeader(view->header(), name, sortBy, ascending, true);
    }
}

// An invalid value is ignored and keeps the filter stored before, so getFilter() answering an
// invalid QVariant means nothing is stored under that name.
void PersistLayout::saveFilter(const QVariant& value, const QString& name) {
    if (!value.isValid()) {
        return;
    }
    QVariantMap filters = table(kFilters);
    filters.insert(name, value);
    m_root.insert(kFilters, filters);
}

QVariant PersistLayout::getFilter(const QString& name) const {
    return table(kFilters).value(name);
}

void PersistLayout::saveVideoLayout(const QString& name, int x, int y, int cx, int cy, bool visible,
                                    int layout) {
    QVariantMap windows = table(kWindows);
    // Starts from the existing entry, so keys written by others under this name are kept.
    QVariantMap entry = windows.value(name).toMap();
    entry.insert(QStringLiteral("x"), storedReal(x));
    entry.insert(QStringLiteral("y"), storedReal(y));
    entry.insert(QStringLiteral("cx"), storedReal(cx));
    entry.insert(QStringLiteral("cy"), storedReal(cy));
    entry.insert(QStringLiteral("visible"), visible);
    entry.insert(QStringLiteral("layout"), static_cast<qlonglong>(layout));
    windows.insert(name, entry);
    m_root.insert(kWindows, windows);
}

void PersistLayout::loadVideoLayout(const QString& name, int* x, int* y, int* cx, int* cy, bool* visible,
                                    int* layout) const {
    // Without an entry no output is written, so callers set their defaults beforehand. The same
    // holds for each value that is absent or mistyped, and null outputs are skipped.
    const std::optional<QVariantMap> entry = typed(&plist::getDict, table(kWindows), name, kWindows);
    if (!entry) {
        return;
    }
    const QString where = kWindows + '/' + name;
    // The cast drops the fraction, 10.7 giving 10; boundedReal() has already brought the value
    // into int range.
    const auto number = [&](const char* key, int* out) {
        if (out == nullptr) {
            return;
        }
        if (const std::optional<double> v =
                boundedReal(typed(&plist::getReal, *entry, QLatin1String(key), where))) {
            *out = static_cast<int>(*v);
        }
    };
    number("x", x);
    number("y", y);
    number("cx", cx);
    number("cy", cy);
    number("layout", layout);
    if (visible != nullptr) {
        if (const std::optional<bool> v = typed(&plist::getBool, *entry, QStringLiteral("visible"), where)) {
            *visible = *v;
        }
    }
}
