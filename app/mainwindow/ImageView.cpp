/*
 * Paints a pixmap centred in the widget and turns a mouse press into a delayed call of the stored
 * action. The cursor depends on both the action and the enabled state, so a change of either goes
 * through updateCursor.
 */
#include "app/mainwindow/ImageView.h"

#include "app/core/MainLoop.h"
#include "app/core/PhoneEngine.h"
#include "app/mainwindow/MwStyle.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>

using namespace std::chrono_literals;

ImageView::ImageView(QWidget* parent) : QWidget(parent) {}

void ImageView::changeImage2(const QPixmap& image) {
    m_image = image;
    updateCursor();
    if (parentWidget())
        parentWidget()->update();
    update();
}

void ImageView::setOpacity(double opacity) {
    m_opacity = opacity;
    update();
}

void ImageView::setAction(const QString& name, std::function<void(ImageView*)> action) {
    m_actionName = name;
    m_action = std::move(action);
    updateCursor();
}

// Tests the action when the delay is over, since it may have been cleared after the press.
void ImageView::onImageClick() {
    if (m_action)
        m_action(this);
}

void ImageView::updateCursor() {
    if (m_action && isEnabled())
        setCursor(mw::handCursor());
    else
        unsetCursor();
}

void ImageView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::EnabledChange) {
        updateCursor();
        update();
    }
}

void ImageView::mousePressEvent(QMouseEvent* event) {
    if (!m_action) {
        QWidget::mousePressEvent(event);
        return;
    }
    event->accept();
    MainLoop::instance().postDelayed(100ms, this, [this] { onImageClick(); });
}

void ImageView::paintEvent(QPaintEvent*) {
    if (m_image.isNull())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.setOpacity(m_opacity);
    // Logical size, and only ever shrunk: 200 x 100 in a 100 x 100 view becomes 100 x 50 with 25
    // free above and below, while a smaller picture keeps its size.
    QSizeF s = m_image.deviceIndependentSize();
    if (s.width() > width() || s.height() > height())
        s.scale(size(), Qt::KeepAspectRatio);
    const QRectF r((width() - s.width()) / 2, (height() - s.height()) / 2, s.width(), s.height());
    p.drawPixmap(r, m_image, QRectF());
}
