// The readability check behind the gallery programs: draws a window through a paint device that notes every
// piece of text as it is painted (its words, box and ink), and measures each against the pixels it is drawn
// on in the finished picture. Text that Qt's style, a delegate or a widget's own paint code draws is caught
// alike, so no caption can pass by saying one colour and painting another. Text baked into an image before
// it is painted is out of its reach. Main thread only.
#pragma once

#include <QColor>
#include <QImage>
#include <QRect>
#include <QString>
#include <vector>

class QWidget;

namespace testing_colours {

struct CaptionReading {
    QString text;
    QString widget;  // class and object name of the widget that painted it
    QRect box;       // in the window's coordinates
    QColor ink;
    QColor ground;  // the commonest colour under the text
    double ratio = 0;
    double needed = 4.5;
    bool passes() const { return ratio + 1e-6 >= needed; }
};

// The ratio a caption needs: 4.5:1, or 3:1 for large text (18 pt, or 14 pt bold) and for text on a coloured
// ground (a coloured button, a picture).
double neededRatio(double pointSize, bool bold, const QColor& ground);

// Reads every enabled caption `window` paints; `picture` gets the window as drawn.
std::vector<CaptionReading> readCaptions(QWidget& window, QImage* picture = nullptr);

}  // namespace testing_colours
