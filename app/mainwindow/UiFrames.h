// Frames given with y growing upward from the parent's bottom edge, as the layouts of the main window's
// panels are written, turned into Qt geometry (y down from the top). Main thread only.
#pragma once

#include <QRectF>
#include <QWidget>

namespace ui {

// The rectangle inside a parent of height `parentHeight`, in Qt's top-left coordinates.
inline QRectF flipRect(const QRectF& r, double parentHeight) {
    return QRectF(r.x(), parentHeight - r.y() - r.height(), r.width(), r.height());
}

// Places `w` at a bottom-left frame inside its parent (rounded to whole pixels).
inline void setFrameBL(QWidget* w, const QRectF& r) {
    const double ph = w->parentWidget() ? w->parentWidget()->height() : 0.0;
    w->setGeometry(flipRect(r, ph).toRect());
}

// The widget's frame with y from the parent's bottom edge.
inline QRectF frameBL(const QWidget* w) {
    const double ph = w->parentWidget() ? w->parentWidget()->height() : 0.0;
    return flipRect(QRectF(w->geometry()), ph);
}

}  // namespace ui
