/*
 * Paints a cell's decoration as an image, trying a pixmap first and then an icon rendered at the
 * cell's size; a cell with neither goes to the standard delegate.
 */
#include "app/core/NSImageCell2.h"

#include <QIcon>
#include <QPainter>
#include <QPixmap>

void NSImageCell2::paint(QPainter* painter, const QStyleOptionViewItem& option,
                         const QModelIndex& index) const {
    const QVariant value = index.data(Qt::DecorationRole);
    QPixmap pixmap;
    if (value.canConvert<QPixmap>()) {
        pixmap = value.value<QPixmap>();
    }
    if (pixmap.isNull() && value.canConvert<QIcon>()) {
        pixmap = value.value<QIcon>().pixmap(option.rect.size());
    }
    if (pixmap.isNull()) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    const QRect area = imageRect(option.rect);
    // Like an image cell: scaled down proportionally when it does not fit, centred.
    QSize size = pixmap.size() / pixmap.devicePixelRatio();
    // Never enlarged. A 64x32 pixmap at ratio 2 counts as 32x16; in an area of 16x20 it becomes
    // 16x8 and is drawn 6 below the top.
    if (size.width() > area.width() || size.height() > area.height()) {
        size.scale(area.size(), Qt::KeepAspectRatio);
    }
    const QRect target(area.x() + (area.width() - size.width()) / 2,
                       area.y() + (area.height() - size.height()) / 2, size.width(), size.height());
    painter->drawPixmap(target, pixmap);
}
