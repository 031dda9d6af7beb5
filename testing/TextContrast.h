// The readability check behind the gallery programs: draws a window through a paint device that notes every
// piece of text as it is painted (its words, box and ink), and measures each against the pixels it is drawn
// on in the finished picture. Text that Qt's style, a delegate or a widget's own paint code draws is caught
// alike, so no caption can pass by saying one colour and painting another; a caption is measured by the ink
// its glyphs really show, which small thin glyphs keep well short of their pen, each glyph against the ground
// right around it (on a banded or graded fill, the shade it reads worst on). The application's own
// pictures (known by their pixels, also when drawn scaled) and the signs its code draws (a pixmap of a few
// flat colours with a clear part, a filled shape) are measured by the part that carries their meaning (less
// a thin outline or halo) against what is around them, and the dial pad's digits, being letters, by text's
// rule. Main thread only.
#pragma once

#include <QColor>
#include <QImage>
#include <QRect>
#include <QString>
#include <vector>

class QWidget;

namespace testing_colours {

// The room a push button's caption keeps from either side of the button, its frame included: less reads as
// touching the frame.
constexpr int kCaptionSideRoom = 6;

struct CaptionReading {
    QString text;
    QString widget;  // class and object name of the widget that painted it
    QRect box;       // in the window's coordinates
    QColor ink;
    QColor ground;        // the ground its weakest glyph is read on
    double penRatio = 0;  // the pen's colour against the ground
    double ratio = 0;     // what the glyphs show: the pen's ratio or less
    double needed = 4.5;
    // A disabled menu entry must read as less available than its menu's enabled entries: below the
    // weakest of them (0: the menu has none), yet legible (`needed`).
    bool enabled = true;
    double below = 0;
    // A push button's caption: the room between it and the button's nearer side (-1 for other text).
    int sideRoom = -1;
    bool clearOfFrame() const { return sideRoom < 0 || sideRoom >= kCaptionSideRoom; }
    bool passes() const { return ratio + 1e-6 >= needed && (enabled || below <= 0 || ratio < below); }
};

struct PictureReading {
    QString name;  // the image's name in the application's images; empty for a sign the program drew
    QString widget;
    QRect box;
    QColor ground;  // the commonest colour around and under its clear part
    double ratio = 0;
    double needed = 3.0;
    bool passes() const { return ratio + 1e-6 >= needed; }
};

struct Readings {
    std::vector<CaptionReading> captions;  // enabled
    std::vector<CaptionReading> dimmed;    // disabled menu entries
    // Disabled push buttons' captions: exempt from the contrast rule, not from keeping clear of the frame.
    std::vector<CaptionReading> disabledButtons;
    std::vector<PictureReading> pictures;
    // Enabled texts whose ink shows in the picture, whether or not another widget's box lies over them: a
    // window with some and no caption read has lost its captions to the check.
    int inkedTexts = 0;
};

// The ratio a caption needs: 4.5:1 on any ground, 3:1 only for large text (18 pt, or 14 pt bold).
double neededRatio(double pointSize, bool bold);
// What a disabled menu entry keeps to stay legible: what a picture needs to be seen.
constexpr double kDimmedFloor = 3.0;

// Reads every enabled caption and picture `window` paints; `picture` gets the window as drawn.
Readings readWindow(QWidget& window, QImage* picture = nullptr);
std::vector<CaptionReading> readCaptions(QWidget& window, QImage* picture = nullptr);

}  // namespace testing_colours
