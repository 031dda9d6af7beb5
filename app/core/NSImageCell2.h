// Draws a list cell's image inset: 5 points from the left and 4 points narrower.
#pragma once

#include <QStyledItemDelegate>

class NSImageCell2 : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // The rectangle the image is drawn in for a cell rectangle.
    static QRect imageRect(const QRect& cell) {
        return QRect(cell.x() + 5, cell.y(), cell.width() - 4, cell.height());
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
};
