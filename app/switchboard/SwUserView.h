// The extensions grid: a list view in icon mode over a model of presence cells (group headers and
// extensions) with a delegate that paints each cell, laid out to read down the columns. Multi-selection,
// a header click selects its group, Return, Enter or Space calls the one selected extension, and a context
// menu (call, mobile, voicemail, conference, intercom, chat, edit, pick up) that a ringing cell opens once
// the PBX has answered its rights requests.
//
// Main thread only; the cells are the bridges map's presence items.
#pragma once

#include "app/switchboard/SwUserGrid.h"
#include "app/switchboard/SwitchboardContent.h"

#include <QAbstractListModel>
#include <QListView>
#include <QStyledItemDelegate>

class QMenu;

// The grid's cells. A new list is matched to the shown one by position: only the cells whose text, bullet or
// kind changed are reported, cells come and go at the end, and the model is never reset. What a cell shows
// (its name already cut to the cell's width) is rendered once per update and read by every paint.
class SwUserCellModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum { HeaderRole = Qt::UserRole + 1, ImageNameRole };
    using QAbstractListModel::QAbstractListModel;
    void setCells(std::vector<PresenceItemPtr> cells);
    const std::vector<PresenceItemPtr>& cells() const { return m_cells; }
    void setConnectionLost(bool lost);
    bool connectionLost() const { return m_bConnectionLost; }
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    struct Shown {
        PresenceCellContent content;
        QString elided;  // the name as painted
    };
    Shown render(const PresenceItemPtr& item, const Shown* before) const;

    std::vector<PresenceItemPtr> m_cells;
    std::vector<Shown> m_shown;
    bool m_bConnectionLost = true;
};

// Paints a cell: its fill with a one-point gutter, the bullet and "extension name", or a header's name. The
// bullet is the status's icon for the grid's plain and selected fills, in the mode of the cell. The font is
// made once.
class SwUserCellDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    static constexpr int kWidth = 160, kHeight = 22;
    static const QFont& cellFont();
    // Room for the name: a header's text starts at 4, an extension's after its bullet at 21.
    static int textWidth(bool header) { return kWidth - 1 - (header ? 4 : 21) - 2; }
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
        return {kWidth, kHeight};
    }
};

class SwUserView : public SwitchboardContent {
    Q_OBJECT
public:
    enum Tag {
        TagCall = 1,
        TagMobile,
        TagVoicemail,
        TagConference,
        TagIntercom,
        TagChat,
        TagEdit,
        TagPickup
    };

    explicit SwUserView(QWidget* parent = nullptr);

    void willCreate(const QString&) override;
    void willDestroy() override;
    void onQKGotBridges2(const QVariant& data) override;
    void onConnectionLost() override;
    void onSwitchboardSettingsChanged() override;
    void onColorSchemeChanged() override;

    // The bridges, or null when the session ended.
    void setBridges(const std::vector<BridgePtr>* bridges);
    // Lays the cells out for `columns` (recounted from the width on every resize).
    void setVisibleColumns(size_t columns);

    // Cell events, by grid position.
    void onCellClick(int position);
    void onCellDoubleClick(int position);
    void onCellRightClick(int position, const QPoint& globalPos);
    void onNSCollectionOpenItem();
    // The menu for the current selection, validated and not shown.
    QMenu* buildContextMenu();

    SwUserCellModel* model() const { return m_model; }
    QListView* grid() const { return m_grid; }
    const std::vector<PresenceItemPtr>& items() const { return m_items; }  // reading order
    std::vector<PresenceItemPtr> selectedItems() const;                    // grid order

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void relayout();
    ContactPtr primaryContact() const;

    QListView* m_grid;
    SwUserCellModel* m_model;
    std::vector<PresenceItemPtr> m_items;
    size_t m_nVisibleCols = 0;
    bool m_bRegistered = false;
};
