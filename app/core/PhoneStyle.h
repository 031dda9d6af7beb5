// The application's style: the platform's own with a few changes. Tool tips wake up after 150 ms; disabled
// text is drawn once, never etched; a push button's caption keeps clear of its frame; and the check box and
// radio button indicators get a frame that stands out from the panel: the default style draws it in a
// darkened window colour, which vanishes on the dark scheme's panel and is faint on the light one, and fills
// the box with the base colour, which is the dark panel's own. Only the palette the indicator is drawn with
// changes, and only over the default (Fusion) style, whose use of the roles this relies on. Main thread;
// owned by the application.
#pragma once

#include <QPalette>
#include <QProxyStyle>

class PhoneStyle : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* data) const override;
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& contents,
                           const QWidget* widget) const override;

    // The room a push button keeps between its caption and either side (its frame included).
    static constexpr int kCaptionSideRoom = 12;

    // The palette an indicator is drawn with.
    static QPalette indicatorPalette(const QPalette& palette);
};
