#include "app/mainwindow/PhoneLineView.h"

#include "app/core/ColourContrast.h"
#include "app/core/PhoneEngine.h"
#include "app/mainwindow/MwLines.h"
#include "app/mainwindow/MwStyle.h"
#include "app/mainwindow/MwText.h"

#include <QMouseEvent>
#include <QPainter>

LineButton::LineButton(QWidget* parent) : FancyButton(parent) {
    setAction(QStringLiteral("onClicked:"), [this](FancyButton*) { onClicked(); });
}

void LineButton::look(int style, bool active, const QString& tooltip) {
    setToolTip(tooltip);
    setIndent(active);
    m_striped = style == 6;
    m_framed = style == 3 || style == 4;
    m_crossed = style == 2;
    setBkgStyle(style);
    setStyle(style == 0 ? 1 : style);
    update();
}

void LineButton::paintEvent(QPaintEvent* event) {
    FancyButton::paintEvent(event);
    if (!m_striped && !m_framed && !m_crossed)
        return;
    QPainter p(this);
    const QRect fill(1, 1, width() - 4, height() - 4);  // the fill FancyButton paints, less its border
    if (m_crossed) {
        // A cross corner to corner, behind the caption, in black or white, whichever the caption is not:
        // it stands 3:1 off the red fill and the caption reads on it, and no other state has one.
        constexpr int kStroke = 3;
        const QColor ink = labelColour();
        const QColor cross = colour::contrast(Qt::black, ink) >= colour::contrast(Qt::white, ink)
                                 ? QColor(Qt::black)
                                 : QColor(Qt::white);
        const QRectF f(fill);
        p.setClipRect(fill);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(cross, kStroke, Qt::SolidLine, Qt::FlatCap));
        p.drawLine(f.topLeft(), f.bottomRight() + QPointF(1, 1));
        p.drawLine(f.bottomLeft() + QPointF(0, 1), f.topRight() + QPointF(1, 0));
        return;
    }
    if (m_framed) {
        // A frame in the caption's colour along the fill's edge, clear of the caption: it holds the
        // caption's contrast to the fill, so a line with a call stands apart from a free one in any scheme.
        constexpr int kFrame = 2;
        const QColor ink = labelColour();
        p.fillRect(QRect(fill.left(), fill.top(), fill.width(), kFrame), ink);
        p.fillRect(QRect(fill.left(), fill.bottom() - kFrame + 1, fill.width(), kFrame), ink);
        p.fillRect(QRect(fill.left(), fill.top(), kFrame, fill.height()), ink);
        p.fillRect(QRect(fill.right() - kFrame + 1, fill.top(), kFrame, fill.height()), ink);
        return;
    }
    // Diagonal bands of a darker shade of the fill, inside the fill and its border: the caption keeps its
    // contrast on both shades, and the bands differ in lightness, which every eye sees.
    constexpr int kBand = 4;
    constexpr int kPeriod = 10;
    p.setClipRect(fill);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(fillColour().darker(160), kBand, Qt::SolidLine, Qt::FlatCap));
    for (int x = -height(); x < width() + height(); x += kPeriod)
        p.drawLine(QPointF(x, height()), QPointF(x + height(), 0));
}

void LineButton::onIdle() {
    if (m_line && m_line->callFailed()) {
        look(2, true, m_line->callStatusText());
        return;
    }
    look(0, true, QString());
}

void LineButton::onOpened() {
    look(3, true, QString());
}

void LineButton::onEstablished() {
    look(3, false, QString());
}

void LineButton::onHold(bool active) {
    const QString who = m_line ? m_line->getCallTooltip() : QString();
    look(4, active, QStringLiteral("%1 %2").arg(who, mw::tr(QStringLiteral(".msg.hold"))));
}

void LineButton::onIncoming() {
    QString tip;
    if (!(m_line && m_line->isCurrentLine())) {
        const QString who = m_line ? m_line->getCallTooltip() : QString();
        tip = QStringLiteral("%1 %2").arg(who, mw::tr(QStringLiteral(".msg.ringing")));
    }
    look(6, true, tip);
}

void LineButton::onClicked() {
    const int number = m_line ? m_line->lineIndex() + 1 : 0;
    if (m_line && m_line->canOpenLine()) {
        mw::logUser(QStringLiteral("User clicked line %1 button").arg(number));
        if (m_manager)
            m_manager->switchToLine(m_line, false);
    } else {
        mw::logUser(QStringLiteral("User clicked line %1 button disallowed").arg(number));
    }
}

namespace {
std::function<void(PhoneLineView&)>& binder() {
    static std::function<void(PhoneLineView&)> b;
    return b;
}
}  // namespace

void PhoneLineView::setBinder(std::function<void(PhoneLineView&)> b) {
    binder() = std::move(b);
}

PhoneLineView::PhoneLineView(QWidget* parent) : QWidget(parent) {
    for (int i = 0; i < kLines; ++i) {
        auto* b = new LineButton(this);
        b->setText(QStringLiteral("%1 %2").arg(mw::tr(QStringLiteral(".line"))).arg(i + 1));
        b->setFontSize(11, false);
        m_digits << b;
    }
    relayout();
    if (theEngine)
        theEngine->m_linesView.set(static_cast<IHubView*>(this), this);
    if (binder())
        binder()(*this);
}

PhoneLineView::~PhoneLineView() {
    for (LineButton* b : m_digits) {
        if (b->line())
            b->line()->setButton(nullptr);
    }
}

void PhoneLineView::initWithLine(int index, IUiLine* line) {
    if (index < 0 || index >= m_digits.size())
        return;
    m_digits[index]->setLine(line);
    if (line)
        line->setButton(m_digits[index]);
}

void PhoneLineView::setLineManager(IUiLineManager* manager) {
    for (LineButton* b : m_digits)
        b->setLineManager(manager);
}

void PhoneLineView::setButtonsEnabled(bool enabled) {
    for (LineButton* b : m_digits)
        b->setEnabled(enabled);
}

void PhoneLineView::relayout() {
    if (m_digits.isEmpty())
        return;
    const double w = double(width()) / m_digits.size();
    for (int i = 0; i < m_digits.size(); ++i)
        m_digits[i]->setGeometry(QRectF(i * w + 1, 0, w, height()).toRect());
}

void PhoneLineView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    relayout();
}

void PhoneLineView::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), mw::windowBackground());
}

void PhoneLineView::mousePressEvent(QMouseEvent* event) {
    event->accept();
}

void PhoneLineView::wheelEvent(QWheelEvent* event) {
    event->accept();
}
