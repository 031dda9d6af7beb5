#include "app/mainwindow/FancyButton.h"

#include "app/core/PhoneEngine.h"
#include "app/mainwindow/FancyLabel.h"
#include "app/mainwindow/MwStyle.h"
#include "app/mainwindow/UiFrames.h"

#include <QFontMetricsF>
#include <QGraphicsOpacityEffect>
#include <QHash>
#include <QMouseEvent>
#include <QPainter>
#include <QTextOption>
#include <algorithm>

namespace {

// The colour of a one-colour picture: the mean of its opaque pixels, kept per picture.
QColor pictureColour(const QPixmap& picture) {
    static QHash<qint64, QColor> known;
    const auto it = known.constFind(picture.cacheKey());
    if (it != known.constEnd())
        return *it;
    const QImage img = picture.toImage().convertToFormat(QImage::Format_ARGB32);
    double r = 0, g = 0, b = 0, n = 0;
    for (int y = 0; y < img.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(img.constScanLine(y));
        for (int x = 0; x < img.width(); ++x)
            if (qAlpha(line[x]) >= 192) {
                r += qRed(line[x]);
                g += qGreen(line[x]);
                b += qBlue(line[x]);
                ++n;
            }
    }
    const QColor c = n > 0 ? QColor(int(r / n), int(g / n), int(b / n)) : QColor();
    if (known.size() > 512)
        known.clear();
    known.insert(picture.cacheKey(), c);
    return c;
}

bool whiteTextFor(int style, bool current) {
    if (style >= 2 && style <= 6)
        return true;
    if (style == 0 || style == 1 || style == 7 || style == 8)
        return false;
    return current;
}

}  // namespace

FancyButton::FancyButton(QWidget* parent) : QAbstractButton(parent) {
    m_clrBkNormal = m_clrBkSet = mw::buttonColour(0);
    setFocusPolicy(Qt::NoFocus);
    connect(this, &QAbstractButton::clicked, this, &FancyButton::defaultAction);
    setStyle(1);
    setBkgStyle(0);
    m_label = new FancyLabel(this);
    // The button shows exactly the colour it gives its label, also while disabled.
    m_label->setUseColorScheme(false);
    m_label->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_label->setAlignment(Qt::AlignCenter);
    m_label->setWordWrap(true);
    m_label->setGeometry(rect());
    m_captionFont = m_label->font();
    m_hoverPoll.setInterval(50);
    connect(&m_hoverPoll, &QTimer::timeout, this, &FancyButton::doMouseCheck);
}

void FancyButton::applyColors(int style, bool background) {
    (background ? m_bgStyle : m_fgStyle) = style;
    m_bWhiteText = whiteTextFor(style, m_bWhiteText);
    if (style == 8)
        m_bIgnoreDisable = true;
    const QColor c = mw::buttonColour(style == 8 ? 1 : style);
    QColor& slot = background ? m_clrBkNormal : m_clrBkSet;
    const QColor before = slot;
    if (c.isValid())
        slot = c;
    else if (!background)
        slot = m_clrBkNormal;
    if (slot != before || m_label)
        layoutContent();
}

void FancyButton::onColorSchemeChanged() {
    setStyle(m_fgStyle);
    setBkgStyle(m_bgStyle);
}

void FancyButton::setText(const QString& text) {
    m_text = text;
    m_label->setText(text);
    layoutContent();
}

void FancyButton::setTextStyle(int mode) {
    if (mode == m_nTextMode)
        return;
    m_nTextMode = mode;
    layoutContent();
}

void FancyButton::setImage2(NSImageHolderPtr holder) {
    if (holder == m_imgHolder)
        return;
    m_imgHolder = std::move(holder);
    layoutContent();
}

void FancyButton::setFontSize(double size, bool bold) {
    if (!m_label)
        return;
    m_captionFont = mw::systemFont(size, bold);
    m_label->setFont(m_captionFont);
    layoutContent();
}

void FancyButton::setIndent(bool active) {
    m_indent = active;
    update();
}

void FancyButton::setAction(const QString& name, std::function<void(FancyButton*)> action) {
    m_actionName = name;
    m_action = std::move(action);
}

void FancyButton::defaultAction() {
    if (m_indent && m_action)
        m_action(this);
}

void FancyButton::onKeyDown() {
    if (!m_indent || m_s)
        return;
    if (isEnabled())
        defaultAction();
    setDown(true);
    update();
}

void FancyButton::onKeyUp() {
    if (m_s)
        return;
    setDown(false);
    update();
}

void FancyButton::setDigit(const QString& digit) {
    m_digit = digit;
    layoutContent();
}

void FancyButton::setUserData(qintptr data) {
    m_userData = data;
    layoutContent();
}

void FancyButton::doMouseCheck() {
    if (isToolbarButton())
        return;
    QWidget* w = window();
    const bool over = w && isVisible() && rect().contains(mapFromGlobal(QCursor::pos()));
    bool inside = over;
    if (inside && !w->isActiveWindow())
        inside = m_bHighlight;
    // The highlight waits while the dial pad slides.
    if (inside != m_bHighlight && !(inside && theEngine && !theEngine->m_bMouseChecks)) {
        m_bHighlight = inside;
        update();
    }
    // Nothing left to watch until the pointer enters again.
    if (!over && !m_bHighlight)
        m_hoverPoll.stop();
}

void FancyButton::showEvent(QShowEvent* event) {
    QAbstractButton::showEvent(event);
    // A button shown under the pointer gets no entry of its own.
    if (!isToolbarButton() && underMouse())
        m_hoverPoll.start();
}

void FancyButton::hideEvent(QHideEvent* event) {
    QAbstractButton::hideEvent(event);
    m_hoverPoll.stop();
}

void FancyButton::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    // The poll goes on while the pointer stays: the highlight follows the window becoming key and the end
    // of a dial-pad slide.
    if (!isToolbarButton())
        m_hoverPoll.start();
    doMouseCheck();
}

void FancyButton::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    doMouseCheck();
}

void FancyButton::mousePressEvent(QMouseEvent* event) {
    if (!m_indent) {
        event->accept();
        return;
    }
    m_s = true;
    update();
    QAbstractButton::mousePressEvent(event);
}

void FancyButton::mouseReleaseEvent(QMouseEvent* event) {
    if (!m_indent) {
        event->accept();
        return;
    }
    QAbstractButton::mouseReleaseEvent(event);
    m_s = false;
    setDown(false);
    update();
}

QColor FancyButton::fillColour() const {
    const bool pressed = m_s || isDown() || isChecked();
    const bool hover = m_bHighlight && !isToolbarButton();
    QColor c = pressed ? m_clrBkSet : m_clrBkNormal;
    if (!pressed && hover && enabledLook() && m_clrBkNormal == mw::buttonColour(0))
        c = mw::buttonColour(1);
    if (!m_bIgnoreDisable && !enabledLook())
        c = mw::disabledButtonBackground();
    return c;
}

QColor FancyButton::labelColour() const {
    if (!enabledLook())
        return mw::disabledText();
    return mw::captionOn(m_bWhiteText ? mw::whiteText() : mw::normalText(), fillColour());
}

QSizeF FancyButton::imageSize() const {
    const QPixmap img = m_imgHolder ? m_imgHolder->m_image() : QPixmap();
    if (img.isNull())
        return {};
    if (!m_digit.isEmpty())
        return {32, 32};
    if (isToolbarButton())
        return {18, 18};
    const QSizeF is = img.deviceIndependentSize();
    const double hw = width() / 2.0, hh = height() / 2.0;
    const double fx = is.width() > hw && hw > 0 ? is.width() / hw : 1.0;
    const double fy = is.height() > hh && hh > 0 ? is.height() / hh : 1.0;
    const double f = std::max(fx, fy);
    return {is.width() / f, is.height() / f};
}

QRectF FancyButton::imageRect() const {
    const QSizeF d = imageSize();
    if (d.isEmpty() || (m_nTextMode != 0 && m_nTextMode != 1))
        return {};
    const double W = width(), H = height();
    double x;
    if (m_nTextMode == 0) {
        const double tw = QFontMetricsF(m_label->font()).horizontalAdvance(m_label->text());
        x = (W - (d.width() + tw + 6)) / 2;
    } else {
        x = -1 + (W - d.width()) / 2;
    }
    return ui::flipRect(QRectF(x, (H - d.height()) / 2, d.width(), d.height()), H);
}

void FancyButton::layoutContent() {
    if (!m_label)
        return;
    const double W = width(), H = height();
    if (m_label->font() != m_captionFont)
        m_label->setFont(m_captionFont);
    const QFontMetricsF fm(m_label->font());
    const QRectF img = imageRect();
    bool singleLine = false;
    m_label->setToolTip(QString());
    if (!img.isEmpty() && m_nTextMode == 0) {
        const double tw = fm.horizontalAdvance(m_text), th = fm.height();
        const double ix = img.x();
        m_label->setGeometry(
            ui::flipRect(QRectF(ix + img.width() - 2, (H - th) / 2 + 2, tw + 8, th), H).toRect());
        m_label->setText(m_text);
    } else if (!img.isEmpty() && m_nTextMode == 1) {
        singleLine = true;
        const double lw = W - 5;
        QFont f = m_captionFont;
        double lh = fm.height();
        if (fm.horizontalAdvance(m_text) > lw) {
            // A caption too wide for one line goes on two when each word fits and the two lines stay
            // below the image; otherwise it shrinks in half points, as a fixed label does, down to a
            // readable floor, and only then is it elided.
            const QStringList words = m_text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            const bool wordsFit = std::all_of(
                words.begin(), words.end(), [&](const QString& w) { return fm.horizontalAdvance(w) <= lw; });
            const double wrapped = fm.boundingRect(QRectF(0, 0, lw, 1e6), Qt::TextWordWrap, m_text).height();
            if (words.size() > 1 && wordsFit && wrapped <= 2 * fm.lineSpacing() + 1 &&
                H - 4 - wrapped >= img.bottom()) {
                singleLine = false;
                lh = wrapped;
            } else {
                for (double size = mw::fontSize(f);
                     QFontMetricsF(f).horizontalAdvance(m_text) > lw && size > kMinCaptionSize;) {
                    size = std::max(kMinCaptionSize, size - 0.5);
                    f.setPointSizeF(m_captionFont.pointSizeF() * size / mw::fontSize(m_captionFont));
                }
                lh = QFontMetricsF(f).height();
            }
        }
        m_label->setFont(f);
        const QFontMetricsF fit(f);
        m_label->setGeometry(ui::flipRect(QRectF(0.5, 4, lw, lh), H).toRect());
        if (singleLine && fit.horizontalAdvance(m_text) > lw) {
            m_label->setText(fit.elidedText(m_text, Qt::ElideRight, lw));
            m_label->setToolTip(m_text);
        } else {
            m_label->setText(m_text);
        }
    } else if (m_imgHolder && !m_imgHolder->m_image().isNull()) {
        // Text styles other than 0 and 1 leave the label where it is.
        m_label->setText(m_text);
    } else {
        const double lw = W;
        const double th = fm.boundingRect(QRectF(0, 0, lw, 1e6), Qt::TextWordWrap, m_text).height();
        m_label->setGeometry(ui::flipRect(QRectF((W - lw) / 2, (H - th) / 2 + 1, lw, th), H).toRect());
        m_label->setText(m_text);
    }
    m_label->setWordWrap(!singleLine);
    m_label->setTextColor(labelColour());
    if (!isEnabled() && !m_dim) {
        m_dim = new QGraphicsOpacityEffect(this);
        m_dim->setOpacity(0.7);
        setGraphicsEffect(m_dim);
    } else if (isEnabled() && m_dim) {
        setGraphicsEffect(nullptr);  // deletes the effect
        m_dim = nullptr;
    }
    update();
}

void FancyButton::resizeEvent(QResizeEvent* event) {
    QAbstractButton::resizeEvent(event);
    layoutContent();
}

void FancyButton::changeEvent(QEvent* event) {
    QAbstractButton::changeEvent(event);
    if (event->type() == QEvent::EnabledChange || event->type() == QEvent::FontChange)
        layoutContent();
}

void FancyButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const int inset = isToolbarButton() ? 0 : 2;
    const QRect r(0, 0, width() - inset, height() - inset);
    p.setClipRect(r);
    p.fillRect(r, fillColour());
    const QColor border = mw::buttonBorder();
    if (border.isValid() && !isToolbarButton()) {
        p.setPen(border);
        p.drawRect(r.adjusted(0, 0, -1, -1));
    }
    const QRectF img = imageRect();
    if (!img.isEmpty()) {
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.setOpacity(isEnabled() ? 1.0 : 0.2);
        // A grey picture on a coloured fill (the active Mute button) takes the caption's colour.
        const QPixmap picture = m_imgHolder->m_image();
        const QColor shown =
            isEnabled() ? mw::pictureOn(pictureColour(picture), fillColour(), labelColour()) : QColor();
        p.drawPixmap(img, shown.isValid() ? mw::tinted(picture, shown) : picture, QRectF());
    }
}
