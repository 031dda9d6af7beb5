/*
 * Picks the colours, cursor and fonts for the controls. Colours go through one lookup that reads
 * the hub's member on each call, so a later call sees a changed scheme, and falls back to a fixed
 * dark value. The contrast helpers then adjust a caption or picture to the fill it is drawn on.
 * The font functions share one conversion between layout points and Qt's point sizes.
 */
#include "app/mainwindow/MwStyle.h"

#include "app/core/ColourContrast.h"
#include "app/core/PhoneEngine.h"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <algorithm>
#include <cmath>

namespace mw {

namespace {

// A negative scheme number counts as no scheme, so the fallback also applies while the hub exists.
// An empty `dark` gives an invalid QColor.
QColor hub(QColor PhoneEngine::*member, const char* dark) {
    if (theEngine && theEngine->m_nScheme >= 0)
        return theEngine->*member;
    return dark[0] ? QColor(QString("#") + dark) : QColor();
}

double dpi() {
    QScreen* s = QGuiApplication::primaryScreen();
    return s ? s->logicalDotsPerInchY() : 96.0;
}

}  // namespace

bool lightScheme() {
    return theEngine && theEngine->m_nScheme == 1;
}

// A default QCursor is an arrow, so an arrow here counts as no hand cursor being set.
QCursor handCursor() {
    if (theEngine && theEngine->m_cursorFinger.shape() != Qt::ArrowCursor)
        return theEngine->m_cursorFinger;
    return QCursor(Qt::PointingHandCursor);
}

QColor buttonColour(int style) {
    // The hub's numbering puts red and the call colour the other way round.
    switch (style) {
        case 0:
            return hub(&PhoneEngine::m_clrButtonBk1, "484848");
        case 1:
            return hub(&PhoneEngine::m_clrButtonBk2, "666666");
        case 2:
            return hub(&PhoneEngine::m_clrButtonBk4, "CE0002");
        case 3:
            return hub(&PhoneEngine::m_clrButtonBk3, "037303");
        case 4:
            return hub(&PhoneEngine::m_clrButtonBk5, "EEB500");
        case 5:
            return hub(&PhoneEngine::m_clrButtonBk6, "196D94");
        case 6:
            return hub(&PhoneEngine::m_clrButtonBk7, "196D94");
        case 7:
            return hub(&PhoneEngine::m_clrToolbar, "242424");
        default:
            return QColor();
    }
}

QColor disabledButtonBackground() {
    return hub(&PhoneEngine::m_clrButtonBk8, "363636");
}

QColor buttonBorder() {
    return hub(&PhoneEngine::m_clrButtonBorder, "");
}

QColor normalText() {
    return hub(&PhoneEngine::m_clrLabelText, "D4D4D4");
}

QColor whiteText() {
    return QColor(Qt::white);
}

QColor disabledText() {
    return hub(&PhoneEngine::m_clrLabelText2, "666666");
}

QColor captionOn(const QColor& text, const QColor& fill) {
    using colour::contrast;
    if (!text.isValid() || !fill.isValid())
        return text;
    if (contrast(text, fill) >= kCaptionContrast)
        return text;
    QColor best = text;
    // The search starts from `text` and replaces it only on a strictly higher contrast, so on a
    // tie the earlier colour stays.
    for (const QColor& c : {whiteText(), windowBackground(), QColor(0x24, 0x24, 0x24), QColor(Qt::black)})
        if (contrast(c, fill) > contrast(best, fill))
            best = c;
    return best;
}

QColor pictureOn(const QColor& picture, const QColor& fill, const QColor& caption) {
    using colour::contrast;
    if (!picture.isValid() || !fill.isValid() || contrast(picture, fill) >= kPictureContrast)
        return QColor();
    return caption;
}

QPixmap tinted(const QPixmap& picture, const QColor& colour) {
    if (picture.isNull())
        return picture;
    QPixmap out(picture.size());
    // Set before painting, so that the painter works in logical units: a 32 pixel picture at ratio
    // 2 is filled as 16 by 16.
    out.setDevicePixelRatio(picture.devicePixelRatio());
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.drawPixmap(0, 0, picture);
    // SourceIn takes the colour from the fill and the alpha from the picture already drawn, which
    // keeps soft edges.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(QRect(QPoint(0, 0), picture.deviceIndependentSize().toSize()), colour);
    return out;
}

QColor listBackground() {
    return hub(&PhoneEngine::m_clrPanelBackground, "282828");
}

QColor windowBackground() {
    return hub(&PhoneEngine::m_clrMainBackground, "242424");
}

QFont systemFont(double size, bool bold) {
    QFont f;
    // At 96 dpi a size of 11 becomes 8.25 points, which Qt renders 11 logical pixels high.
    f.setPointSizeF(size * 72.0 / dpi());
    f.setBold(bold);
    return f;
}

QFont fontNamed(const QString& family, double size) {
    QFont f(family);
    f.setPointSizeF(size * 72.0 / dpi());
    return f;
}

double fontSize(const QFont& font) {
    // Reverses the conversion above, 8.25 points giving 11 again. The font must be sized in
    // points, as pointSizeF() is -1 for one sized in pixels.
    return font.pointSizeF() * dpi() / 72.0;
}

}  // namespace mw
