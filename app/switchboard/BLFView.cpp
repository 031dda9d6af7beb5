#include "app/switchboard/BLFView.h"

#include "app/core/PhoneEngine.h"
#include "app/switchboard/SwitchboardServices.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace {
constexpr int kRow = 12;

// One lamp row: an unlit lamp and an empty name (no busy-lamp text is interpreted).
class BLFCell : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        // Unlit, yet 3:1 on either scheme's ground.
        const bool light = SwitchboardServices::instance().scheme() == 1;
        p.setBrush(QColor(light ? QStringLiteral("#6a6a6a") : QStringLiteral("#8a8a8a")));
        p.drawEllipse(QRectF(4, 2, height() - 4, height() - 4));
    }
};
}  // namespace

BLFPageView::BLFPageView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("m_blfPage"));
}

int BLFPageView::rowsForHeight(int height) {
    return std::max(0, (height - 6 - 6) / kRow);
}

void BLFPageView::resizeButtons() {
    const int rows = rowsForHeight(height());
    if (rows == int(m_buttons.size()) && width() == m_cxWnd)
        return;
    m_cxWnd = width();
    for (QWidget* w : m_buttons)
        delete w;
    m_buttons.clear();
    int y = 6;
    for (int i = 0; i < rows; ++i) {
        auto* cell = new BLFCell(this);
        cell->setObjectName(i % 2 == 0 ? QStringLiteral("BLFleftCell") : QStringLiteral("BLFrightCell"));
        cell->setGeometry(0, y, width(), kRow);
        cell->show();
        m_buttons.push_back(cell);
        y += kRow;
    }
}

void BLFPageView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    resizeButtons();
}

BLFView::BLFView(QWidget* parent)
    : QWidget(parent), m_blfPage(new BLFPageView(this)), m_lbPage(new QLabel(this)) {
    setObjectName(QStringLiteral("BLFView"));
    m_lbPage->setObjectName(QStringLiteral("m_lbPage"));
    m_lbPage->setFixedHeight(20);
    m_lbPage->setAutoFillBackground(true);
    QPalette bar = m_lbPage->palette();
    bar.setColor(QPalette::Window, QColor(QStringLiteral("#242424")));  // the toolbar's fixed colour
    m_lbPage->setPalette(bar);
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->addWidget(m_lbPage);
    box->addWidget(m_blfPage, 1);
}

void BLFView::onColorSchemeChanged() {
    update();
}

void BLFView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const bool light = SwitchboardServices::instance().scheme() == 1;
    p.fillRect(rect(), QColor(light ? QStringLiteral("#FEFEFE") : QStringLiteral("#282828")));
}
