// The model/view base shared by the two list bases (ContentView for the secondary windows, StartupView for
// the main window's tab lists). A subclass keeps its own data and answers the table hooks below; the base
// owns the table in use (m_list, and any further table a subclass makes with makeTable) and a
// QAbstractTableModel adapter over the hooks, keeps the search results and the SortMode, restores a
// selection after a reload, and turns keys, double clicks and right clicks of the table in use into hooks.
// Columns are known by their identifier (tools::kColumnIdRole on the header), the sort key of SortMode.
// Main thread only.
#pragma once

#include "app/core/ColorSchemeAware.h"

#include <QAbstractTableModel>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTreeView>
#include <QVariantList>
#include <QWidget>

class ListViewBase;
class QKeyEvent;

// A list's sort key (a column identifier; empty means the natural order) and direction.
class SortMode {
public:
    bool m_bAscending = true;
    QString m_key;

    // Takes the header's new sort column and direction; answers whether anything changed.
    bool update(const QString& key, bool ascending);
    bool isDefault() const { return m_key.isEmpty(); }
};

// The table of the list bases; it adds no behaviour of its own.
class NSTableView2 : public QTableView {
    Q_OBJECT
public:
    using QTableView::QTableView;
};

// Paints selected rows in the scheme's focused or unfocused selection colour.
class ListSelectionDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    static QColor selectionColour(const QWidget* view);
};

// The outline twin of the list tables: the scheme's list colours and the same selection fill.
class NSOutlineView3 : public QTreeView {
    Q_OBJECT
public:
    explicit NSOutlineView3(QWidget* parent = nullptr);
};

class ListViewBase : public QWidget, public ColorSchemeAware {
    Q_OBJECT
public:
    struct Column {
        QString id;
        QString title;
    };

    explicit ListViewBase(QWidget* parent = nullptr);
    ~ListViewBase() override;

    // The columns, with the one width rule of every list: a picture column (no title, not the last) as wide
    // as its picture, a date column ("date", "datetime") as wide as the longest date and a duration column
    // ("duration") as wide as a long call's duration, each at least as wide as its title; the other columns
    // (names, messages) share the rest of the list's width, so that every column shows inside the narrow
    // window and no date or duration is cut.
    void setColumns(const QList<Column>& columns);
    static constexpr int kPictureColumnWidth = 28;
    // Room beside a title for the cell padding and the sort arrow.
    static constexpr int kTitleMargin = 14;
    NSTableView2* m_list = nullptr;
    SortMode m_sort;

    // ---- Operations for subclasses ----
    // The object of a row, or an invalid value for a row that is not in the list.
    QVariant getTableObjectForRow(int row) const;
    QVariant getTableObjectForSelectedRow() const;
    // The objects of the selected rows in row order; empty when nothing is selected.
    QVariantList getTableSelection() const;
    // Selects again the first row matching each kept object; leaves the selection alone when none matches.
    void setTableSelection(const QVariantList& kept);
    int tableGetRealNumberOfRows() const;
    QVariant tableGetObjectValueForRowAnyway(int row) const;
    void refreshSearch();
    void onListSortChanged2(QVariantList* results);
    bool keyOpenSelected();
    bool keyDeleteSelected();
    // Rebuilds the table from the hooks (row count, values and heights).
    void reloadTable();
    // Rows first..last show something else now (same rows, new look): the table repaints only them.
    void reportRowsChanged(int first, int last);
    bool isSearching() const { return m_bSearching; }
    const QVariantList& searchResults() const { return m_copyExtensions; }
    void onColorSchemeChanged() override;

    // ---- Hooks ----
    virtual int tableGetNumberOfRows() const { return 0; }
    virtual QVariant tableGetObjectValueForRow(int) const { return {}; }
    virtual QVariant tableGetObjectValueForColumn(const QString&, int) const { return {}; }
    virtual QVariant tableGetObjectValueForColumnInSearch(const QVariantList&, const QString&, int) const {
        return {};
    }
    virtual void tableFillSearch(QVariantList& /*results*/, const QString& /*text*/) {}
    virtual QString tableGetTooltipForColumn(const QString&, int, const QVariantList* /*results*/) const {
        return {};
    }
    virtual int tableGetRowLines(int) const { return 1; }
    // A row's own text colour (missed calls, new voicemails); invalid keeps the scheme's text colour.
    virtual QVariant tableGetTextColourForRow(int) const { return {}; }
    virtual int tableGetRowLinesInSearch(int, const QVariantList&) const { return 1; }
    virtual bool isTheSameSelection(const QVariant& kept, const QVariant& row) const { return kept == row; }
    virtual void onListSelectionChanged() {}
    virtual bool onListOpenSelectedRow() { return false; }
    virtual bool onListDeleteSelectedRow() { return false; }
    virtual bool onListAdd() { return false; }
    virtual void onListRightClicked(int /*row*/, const QPoint& /*globalPos*/) {}
    // With nullptr sort the full data by m_sort, else sort the given results in place; then reloadTable().
    virtual void onListSortChanged(QVariantList* /*results*/) {}
    virtual void onWindowWillFirstShow() {}
    virtual void onWindowWillClose() {}

    // What the table shows; the list bases add their own rules (tooltips, row heights).
    virtual QString cellToolTip(const QString& column, int row) const;
    virtual int rowHeight(int row) const;
    // Whether a cell whose text does not fit shows its full text when the pointer rests on it: the model
    // gives such a cell its whole text as tooltip, unless the row has a tooltip of its own.
    virtual bool expansionToolTipsAllowed() const { return true; }

    // Whether the cell's text is cut short (elided or wrapped past its row) in its view.
    static bool isCellShortened(const QAbstractItemView* view, const QModelIndex& index);

protected:
    // A further table set up like m_list, hidden and without data until useTable makes it the one in use.
    NSTableView2* makeTable();
    // Makes `table` (m_list or one from makeTable) the table in use: it shows the hooks' data and its keys,
    // clicks and selection reach the hooks; the table it replaces is hidden and emptied.
    void useTable(NSTableView2* table);
    // A key typed in the table; true when it was handled.
    virtual bool handleListKey(QKeyEvent* event) = 0;
    void rightClick(const QPoint& pos, const QPoint& globalPos);
    bool eventFilter(QObject* watched, QEvent* event) override;
    void applyColours();

    QVariantList m_copyExtensions;
    bool m_bSearching = false;
    QString m_strSearchString;

private:
    // The width rule of setColumns, applied again when the header's font changes.
    void fitColumns();
    // A name column beside a message column takes the larger share of the room; again on every resize.
    void shareTextColumns();
    int m_nameColumn = -1;  // the name column that shareTextColumns sizes; -1 without one

    class Model;
    Model* m_model;
    QList<NSTableView2*> m_tables;  // every table made, m_list among them
};
