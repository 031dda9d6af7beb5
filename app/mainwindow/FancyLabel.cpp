#include "app/mainwindow/FancyLabel.h"

#include "app/core/MainLoop.h"
#include "app/core/PhoneEngine.h"
#include "app/mainwindow/MwStyle.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <algorithm>

using namespace std::chrono_literals;

FancyLabel::FancyLabel(QWidget* parent) : QLabel(parent) {
    setFont(mw::systemFont(12));
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setTextInteractionFlags(Qt::NoTextInteraction);
    // A label paints with the role that contrasts with its parent's background: ButtonText inside a button,
    // which setTextColor never sets. Pinning the role keeps the colour it is given wherever it sits.
    setForegroundRole(QPalette::WindowText);
    applyStyles();
}

void FancyLabel::applyStyles() {
    m_bUseColorScheme = true;
    setAutoFillBackground(false);
    setTextColor(mw::normalText());
}

void FancyLabel::setTextColor(const QColor& colour) {
    m_normalClr = colour;
    m_shown = (m_bUseColorScheme && !isEnabled()) ? mw::disabledText() : colour;
    // Whether the requested colour is the scheme's: kept apart from the disabled colour shown, so that a
    // label disabled during a scheme change comes back in the new scheme's normal colour.
    m_bSysNormalColor = colour == mw::normalText();
    QPalette p = palette();
    p.setColor(QPalette::WindowText, m_shown);
    p.setColor(QPalette::Disabled, QPalette::WindowText, m_shown);
    setPalette(p);
}

void FancyLabel::onColorSchemeChanged() {
    QColor c = m_normalClr;
    if (m_bUseColorScheme && m_bSysNormalColor)
        c = mw::normalText();
    setTextColor(c);
}

void FancyLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::EnabledChange) {
        if (m_normalClr.isValid())
            setTextColor(m_normalClr);
        updateCursor();
        update();
    }
}

void FancyLabel::setText(const QString& text) {
    const QString t = text.trimmed().isEmpty() ? QString() : text;
    if (t == QLabel::text() && !m_bFixed)
        return;
    if (m_bFixed) {
        const QRect f = geometry();
        if (m_cyInit == 0) {
            m_cyInit = mw::fontSize(font());
            m_yMiddle = f.y() + f.height() / 2.0;
            m_fontName = font().family();
        }
        const double h = adjustFontToFit(t);
        setGeometry(f.x(), qRound(m_yMiddle - h / 2), f.width(), qRound(h));
    } else {
        const QRect old = geometry();
        m_fullText = t;
        QLabel::setText(t);
        resize(sizeHint());
        if (alignment() & Qt::AlignRight)
            move(old.x() + old.width() - width(), old.y());
    }
    if (parentWidget())
        parentWidget()->update();
}

double FancyLabel::adjustFontToFit(const QString& text) {
    const QString t = text.trimmed().isEmpty() ? QString() : text;
    m_fullText = t;
    double s = float(m_cyInit);
    if (s < 6) {
        // Too small to fit anything: keep the present font rather than none.
        QLabel::setText(t);
        return QFontMetricsF(font()).height() + 3;
    }
    const double floor = std::min(m_readableFloor > 0 ? m_readableFloor : kReadableFloor, s);
    QFont f;
    double h = 0;
    for (;;) {
        f = mw::fontNamed(m_fontName, s);
        QFontMetricsF fm(f);
        h = fm.height();
        if (fm.horizontalAdvance(t) > width() && s - 0.5 >= floor) {
            s -= 0.5;
            continue;
        }
        break;
    }
    setFont(f);
    const QFontMetricsF fm(f);
    const bool cut = fm.horizontalAdvance(t) > width();
    QLabel::setText(cut ? fm.elidedText(t, Qt::ElideRight, width()) : t);
    // The tooltip is this rule's only while it shows a cut text.
    if (cut || m_bCut)
        setToolTip(cut ? t : QString());
    m_bCut = cut;
    return h + 3;
}

void FancyLabel::setClickAction(std::function<void()> action) {
    m_click = std::move(action);
    updateCursor();
}

void FancyLabel::updateCursor() {
    if (m_click && isEnabled())
        setCursor(mw::handCursor());
    else
        unsetCursor();
}

void FancyLabel::mousePressEvent(QMouseEvent* event) {
    QLabel::mousePressEvent(event);
    if (!m_click)
        return;
    MainLoop::instance().postDelayed(100ms, this, [this] {
        if (m_click)
            m_click();
    });
}
