#include "app/mainwindow/ListViewBase.h"

#include "app/core/PhoneEngine.h"
#include "app/core/SchemePalette.h"
#include "app/core/ToolsWindows.h"
#include "app/mainwindow/ListDates.h"
#include "app/mainwindow/MwStyle.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>

#include <utility>

namespace {

QColor hubColour(QColor PhoneEngine::*member, const char* dark) {
    return theEngine && theEngine->m_nScheme >= 0 ? theEngine->*member : QColor(dark);
}

}  // namespace

bool SortMode::update(const QString& key, bool ascending) {
    if (ascending == m_bAscending && key == m_key)
        return false;
    m_key = key;
    m_bAscending = ascending;
    return true;
}

// ---- The adapter over the hooks ----

class ListViewBase::Model : public QAbstractTableModel {
public:
    explicit Model(ListViewBase* owner) : QAbstractTableModel(owner), m_owner(owner) {}

    QList<Column> columns;

    int rowCount(const QModelIndex& parent) const override {
        return parent.isValid() ? 0 : m_owner->tableGetRealNumberOfRows();
    }
    int columnCount(const QModelIndex& parent) const override {
        return parent.isValid() ? 0 : columns.size();
    }

    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.column() >= columns.size())
            return {};
        const QString& id = columns[index.column()].id;
        if (role == Qt::ToolTipRole) {
            // The row's own tooltip, else the whole text of a cell cut short (where tooltips may show).
            const QString own = m_owner->cellToolTip(id, index.row());
            if (!own.isEmpty())
                return own;
            if (m_owner->expansionToolTipsAllowed() && isCellShortened(m_owner->m_list, index))
                return data(index, Qt::DisplayRole);
            return {};
        }
        if (role == Qt::ForegroundRole)
            return m_owner->tableGetTextColourForRow(index.row());
        if (role != Qt::DisplayRole && role != Qt::DecorationRole)
            return {};
        const QVariant v = m_owner->m_bSearching ? m_owner->tableGetObjectValueForColumnInSearch(
                                                       m_owner->m_copyExtensions, id, index.row())
                                                 : m_owner->tableGetObjectValueForColumn(id, index.row());
        const bool picture = v.typeId() == QMetaType::QPixmap || v.typeId() == QMetaType::QIcon ||
                             v.typeId() == QMetaType::QImage;
        return (role == Qt::DecorationRole) == picture ? v : QVariant();
    }

    QVariant headerData(int section, Qt::Orientation o, int role) const override {
        if (o != Qt::Horizontal || section >= columns.size())
            return {};
        if (role == Qt::DisplayRole)
            return shownTitle(section);
        if (role == Qt::ToolTipRole && shownTitle(section) != columns[section].title)
            return columns[section].title;
        if (role == tools::kColumnIdRole)
            return columns[section].id;
        return {};
    }

    // Edits are ignored: the lists are read-only.
    bool setData(const QModelIndex&, const QVariant&, int) override { return false; }

    void reset() {
        beginResetModel();
        endResetModel();
    }
    void rowsChanged(int first, int last) {
        if (!columns.isEmpty())
            emit dataChanged(index(first, 0), index(last, int(columns.size()) - 1));
    }
    void setColumns(const QList<Column>& c) {
        beginResetModel();
        columns = c;
        endResetModel();
    }

private:
    // A title wider than its column ends in an ellipsis instead of losing both ends.
    QString shownTitle(int section) const {
        const QString& title = columns[section].title;
        const QHeaderView* header = m_owner->m_list ? m_owner->m_list->horizontalHeader() : nullptr;
        if (!header || title.isEmpty() || header->sectionSize(section) <= 0)
            return title;
        return header->fontMetrics().elidedText(title, Qt::ElideRight,
                                                header->sectionSize(section) - kTitlePadding);
    }
    static constexpr int kTitlePadding = 8;  // the header cell's padding and lines

    ListViewBase* m_owner;
};

// ---- Selection colours ----

QColor ListSelectionDelegate::selectionColour(const QWidget* view) {
    const bool focused = view && view->hasFocus() && view->window()->isActiveWindow();
    return focused ? hubColour(&PhoneEngine::m_clrRowBackground, "#585858")
                   : hubColour(&PhoneEngine::m_clrRowAlternate, "#363636");
}

void ListSelectionDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                  const QModelIndex& index) const {
    QStyleOptionViewItem o(option);
    if (o.state & QStyle::State_Selected) {
        painter->fillRect(o.rect, selectionColour(qobject_cast<const QWidget*>(parent())));
        o.state &= ~QStyle::State_Selected;
    }
    o.state &= ~QStyle::State_HasFocus;
    QStyledItemDelegate::paint(painter, o, index);
}

NSOutlineView3::NSOutlineView3(QWidget* parent) : QTreeView(parent) {
    setItemDelegate(new ListSelectionDelegate(this));
    setFont(mw::fontNamed(QStringLiteral("Arial"), 12));
    QPalette p = palette();
    p.setColor(QPalette::Base, mw::listBackground());
    p.setColor(QPalette::Text, hubColour(&PhoneEngine::m_clrText, "#D4D4D4"));
    setPalette(p);
}

// ---- ListViewBase ----

ListViewBase::ListViewBase(QWidget* parent) : QWidget(parent), m_model(new Model(this)) {
    m_list = makeTable();
    useTable(m_list);
}

NSTableView2* ListViewBase::makeTable() {
    auto* table = new NSTableView2(this);
    table->hide();
    table->setItemDelegate(new ListSelectionDelegate(table));
    table->setShowGrid(false);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setWordWrap(true);
    table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table->verticalHeader()->hide();
    table->horizontalHeader()->setStretchLastSection(true);
    table->horizontalHeader()->setSectionsClickable(true);
    table->horizontalHeader()->setSortIndicatorShown(true);
    table->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    table->setFont(mw::fontNamed(QStringLiteral("Arial"), 12));
    table->installEventFilter(this);
    table->viewport()->installEventFilter(this);
    table->horizontalHeader()->installEventFilter(this);
    // A table that is not in use has no rows: only the one in use reaches the hooks.
    connect(table, &QAbstractItemView::doubleClicked, this, [this, table] {
        if (table == m_list)
            keyOpenSelected();
    });
    connect(table->horizontalHeader(), &QHeaderView::sortIndicatorChanged, this,
            [this, table](int section, Qt::SortOrder order) {
                if (table != m_list)
                    return;
                const QString key =
                    m_model->headerData(section, Qt::Horizontal, tools::kColumnIdRole).toString();
                if (m_sort.update(key, order == Qt::AscendingOrder))
                    onListSortChanged2(m_bSearching ? &m_copyExtensions : nullptr);
            });
    m_tables << table;
    return table;
}

namespace {
// A view keeps its selection model across setModel; the old one is the caller's to delete.
void setTableModel(QTableView* table, QAbstractItemModel* model) {
    QItemSelectionModel* previous = table->selectionModel();
    table->setModel(model);
    delete previous;
}
}  // namespace

void ListViewBase::useTable(NSTableView2* table) {
    NSTableView2* previous = std::exchange(m_list, table);
    if (previous && previous != table) {
        previous->hide();
        setTableModel(previous, nullptr);
    }
    if (table->model() != m_model) {
        setTableModel(table, m_model);
        connect(table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
                [this] { onListSelectionChanged(); });
    }
    applyColours();
    table->show();
}

ListViewBase::~ListViewBase() {
    // The tables would otherwise lay themselves out while QWidget hides them, asking the model (and so
    // this object's hooks) after the subclass is gone.
    m_list = nullptr;
    for (NSTableView2* table : std::exchange(m_tables, {})) {
        table->removeEventFilter(this);
        table->viewport()->removeEventFilter(this);
        table->horizontalHeader()->removeEventFilter(this);
        delete table;
    }
}

void ListViewBase::setColumns(const QList<Column>& columns) {
    m_model->setColumns(columns);
    fitColumns();
}

void ListViewBase::fitColumns() {
    const QList<Column>& columns = m_model->columns;
    QHeaderView* header = m_list->horizontalHeader();
    const QFontMetrics titles(header->font());
    bool stretched = false;
    m_nameColumn = -1;
    for (int c = 0; c < columns.size(); ++c) {
        const Column& column = columns[c];
        // A titled column is never narrower than its title and the header's sort arrow.
        const int title = column.title.isEmpty() ? 0 : titles.horizontalAdvance(column.title) + kTitleMargin;
        if (column.title.isEmpty() && c + 1 < columns.size()) {
            header->setSectionResizeMode(c, QHeaderView::Fixed);
            m_list->setColumnWidth(c, kPictureColumnWidth);
        } else if (column.id == QLatin1String("date") || column.id == QLatin1String("datetime")) {
            header->setSectionResizeMode(c, QHeaderView::Interactive);
            m_list->setColumnWidth(c, std::max(title, mw::dateColumnWidth(m_list->font())));
        } else if (column.id == QLatin1String("duration")) {
            header->setSectionResizeMode(c, QHeaderView::Interactive);
            m_list->setColumnWidth(c, std::max(title, mw::durationColumnWidth(m_list->font())));
        } else if (columns.size() > 1) {
            // Names and messages share what the fixed columns leave, so every column stays in the window.
            header->setSectionResizeMode(c, QHeaderView::Stretch);
            stretched = true;
        }
    }
    header->setStretchLastSection(!stretched);
    shareTextColumns();
}

void ListViewBase::shareTextColumns() {
    // With a name and a message beside it, the name comes first: three fifths of what the fixed columns
    // leave, the message the rest.
    QHeaderView* header = m_list->horizontalHeader();
    int fixed = 0;
    QList<int> text;
    for (int c = 0; c < header->count(); ++c) {
        if (header->sectionResizeMode(c) == QHeaderView::Stretch || text.contains(c) ||
            (header->sectionResizeMode(c) == QHeaderView::Interactive && c == m_nameColumn))
            text << c;
        else
            fixed += header->sectionSize(c);
    }
    if (text.size() < 2)
        return;
    m_nameColumn = text.first();
    header->setSectionResizeMode(m_nameColumn, QHeaderView::Interactive);
    m_list->setColumnWidth(m_nameColumn, std::max(0, m_list->viewport()->width() - fixed) * 3 / 5);
}

QVariant ListViewBase::getTableObjectForRow(int row) const {
    // Rows come from clicks and from callers that may hold a stale index: check it.
    if (!m_list || row < 0 || row >= tableGetRealNumberOfRows())
        return {};
    return m_bSearching ? m_copyExtensions.value(row) : tableGetObjectValueForRow(row);
}

QVariant ListViewBase::getTableObjectForSelectedRow() const {
    if (!m_list)
        return {};
    const QModelIndexList rows = m_list->selectionModel()->selectedRows();
    return rows.isEmpty() ? QVariant() : getTableObjectForRow(rows.first().row());
}

QVariantList ListViewBase::getTableSelection() const {
    QVariantList out;
    if (!m_list)
        return out;
    QList<int> rows;
    for (const QModelIndex& i : m_list->selectionModel()->selectedRows())
        rows << i.row();
    std::sort(rows.begin(), rows.end());
    for (int r : rows) {
        const QVariant v = getTableObjectForRow(r);
        if (v.isValid())
            out << v;
    }
    return out;
}

void ListViewBase::setTableSelection(const QVariantList& kept) {
    if (!m_list || kept.isEmpty())
        return;
    QItemSelection sel;
    const int n = tableGetRealNumberOfRows();
    for (const QVariant& k : kept) {
        for (int r = 0; r < n; ++r) {
            if (isTheSameSelection(k, getTableObjectForRow(r))) {
                sel.select(m_model->index(r, 0),
                           m_model->index(r, std::max(0, m_model->columnCount({}) - 1)));
                break;
            }
        }
    }
    if (!sel.isEmpty())
        m_list->selectionModel()->select(sel,
                                         QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

int ListViewBase::tableGetRealNumberOfRows() const {
    return m_bSearching ? m_copyExtensions.size() : tableGetNumberOfRows();
}

QVariant ListViewBase::tableGetObjectValueForRowAnyway(int row) const {
    return m_bSearching ? tableGetObjectValueForColumnInSearch(m_copyExtensions, QString(), row)
                        : tableGetObjectValueForColumn(QString(), row);
}

void ListViewBase::refreshSearch() {
    if (!m_bSearching) {
        onListSortChanged2(nullptr);
        return;
    }
    m_copyExtensions.clear();
    tableFillSearch(m_copyExtensions, m_strSearchString);
    onListSortChanged2(&m_copyExtensions);
}

void ListViewBase::onListSortChanged2(QVariantList* results) {
    if (m_list)
        m_list->clearSelection();
    onListSortChanged(results);
}

bool ListViewBase::keyOpenSelected() {
    if (!m_list || !m_list->selectionModel()->hasSelection())
        return false;
    return onListOpenSelectedRow();
}

bool ListViewBase::keyDeleteSelected() {
    if (!m_list || !m_list->selectionModel()->hasSelection())
        return false;
    return onListDeleteSelectedRow();
}

QString ListViewBase::cellToolTip(const QString& column, int row) const {
    return tableGetTooltipForColumn(column, row, m_bSearching ? &m_copyExtensions : nullptr);
}

int ListViewBase::rowHeight(int row) const {
    const int lines = m_bSearching ? tableGetRowLinesInSearch(row, m_copyExtensions) : tableGetRowLines(row);
    return lines * 20;
}

void ListViewBase::reloadTable() {
    // Rows of the first row's height take the header's default size; only rows whose height changed are set.
    const int n = tableGetRealNumberOfRows();
    const int common = n > 0 ? rowHeight(0) : 20;
    QHeaderView* v = m_list->verticalHeader();
    if (v->defaultSectionSize() != common) {
        v->setMinimumSectionSize(std::min(v->minimumSectionSize(), common));
        v->setDefaultSectionSize(common);
    }
    m_model->reset();
    // The header keeps a row's earlier height across a reset: a row that was taller before must shrink.
    for (int r = 1; r < n; ++r) {
        const int h = rowHeight(r);
        if (m_list->rowHeight(r) != h)
            m_list->setRowHeight(r, h);
    }
}

void ListViewBase::reportRowsChanged(int first, int last) {
    m_model->rowsChanged(first, last);
}

void ListViewBase::rightClick(const QPoint& pos, const QPoint& globalPos) {
    activateWindow();
    const int row = m_list->indexAt(pos).row();
    if (row >= 0 && !m_list->selectionModel()->isRowSelected(row, {}))
        m_list->selectRow(row);
    onListRightClicked(row, globalPos);
}

bool ListViewBase::isCellShortened(const QAbstractItemView* view, const QModelIndex& index) {
    const QString text = index.data(Qt::DisplayRole).toString();
    if (!view || text.isEmpty())
        return false;
    QStyleOptionViewItem opt;
    opt.initFrom(view->viewport());
    opt.rect = view->visualRect(index);
    const QVariant font = index.data(Qt::FontRole);
    opt.font = font.isValid() ? font.value<QFont>() : view->font();
    opt.fontMetrics = QFontMetrics(opt.font);
    opt.text = text;
    opt.features = QStyleOptionViewItem::HasDisplay;
    const auto* table = qobject_cast<const QTableView*>(view);
    const bool wrap = table && table->wordWrap();
    if (wrap)
        opt.features |= QStyleOptionViewItem::WrapText;
    if (index.data(Qt::DecorationRole).isValid()) {
        opt.features |= QStyleOptionViewItem::HasDecoration;
        opt.decorationSize = view->iconSize().isValid() ? view->iconSize() : QSize(16, 16);
    }
    // The same text rectangle and margin the style draws the text in.
    QStyle* style = view->style();
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1;
    const QRect r =
        style->subElementRect(QStyle::SE_ItemViewItemText, &opt, view).adjusted(margin, 0, -margin, 0);
    if (r.width() <= 0 || r.height() <= 0)
        return true;
    constexpr int kTall = 1 << 20;
    const QRect need =
        opt.fontMetrics.boundingRect(QRect(0, 0, r.width(), kTall), wrap ? Qt::TextWordWrap : 0, text);
    return need.width() > r.width() || need.height() > r.height();
}

bool ListViewBase::eventFilter(QObject* watched, QEvent* event) {
    if (!m_list)
        return QWidget::eventFilter(watched, event);
    // The titles' widths follow the header's font, which the window and the style may still change.
    if (watched == m_list->horizontalHeader() &&
        (event->type() == QEvent::FontChange || event->type() == QEvent::Polish))
        fitColumns();
    if (watched == m_list->viewport() && event->type() == QEvent::Resize && m_nameColumn >= 0)
        shareTextColumns();
    if (watched == m_list && event->type() == QEvent::KeyPress)
        return handleListKey(static_cast<QKeyEvent*>(event));
    if (watched == m_list->viewport() && event->type() == QEvent::MouseButtonPress) {
        auto* me = static_cast<QMouseEvent*>(event);
        if (me->button() == Qt::RightButton) {
            rightClick(me->position().toPoint(), me->globalPosition().toPoint());
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ListViewBase::applyColours() {
    if (!m_list)
        return;
    QPalette p = m_list->palette();
    const QColor bg = mw::listBackground();
    const QColor text = hubColour(&PhoneEngine::m_clrText, "#D4D4D4");
    p.setColor(QPalette::Base, bg);
    p.setColor(QPalette::Window, bg);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::WindowText, text);
    m_list->setPalette(p);
    applySchemeHeader(m_list->horizontalHeader(), bg);
}

void ListViewBase::onColorSchemeChanged() {
    applyColours();
    update();
}
