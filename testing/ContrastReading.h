// What the readability check's two halves share: the text check (TextContrast.cpp) notes what a window paints
// and the picture check (PictureContrast.cpp) measures the pictures among it. Main thread only.
#pragma once

#include "testing/TextContrast.h"

#include <QImage>
#include <QPainterPath>
#include <QRectF>
#include <QRegion>
#include <optional>
#include <vector>

namespace testing_colours::detail {

// A picture as it was painted: a pixmap or image (`image`), or a shape the widget's own code filled
// (`shape`, in the window's coordinates, `image` null).
struct NotedPicture {
    QWidget* widget = nullptr;  // the one whose paint event drew it
    QImage image;               // the source part that was drawn
    QPainterPath shape;
    QRectF box;    // where, in the window's coordinates
    QRegion clip;  // the part of the box left by the clip, in the window's coordinates
    qreal opacity = 1.0;
};

// Whether what `w` painted at `p` (window coordinates) shows: no other widget lies over it there.
bool uncovered(QWidget& window, QWidget* w, const QPoint& p);
// Disabled controls, menu entries and list rows are exempt from the contrast rules.
bool enabledAt(QWidget& window, QWidget* w, const QPoint& p);
// "Class#objectName" of a widget, for the fault lines.
QString describe(const QWidget* w);
// The contrast `share` of the given contrasts reach, or more: 0.05 is the one the strongest twentieth
// reaches.
double reachedBy(std::vector<double> contrasts, double share);

// The reading of a picture that carries meaning, measured in `image` (the window as drawn); nothing for a
// picture that does not show, is disabled, or carries no meaning of the program's (a logo, a photo, the
// style's own drawing).
std::optional<PictureReading> readPicture(QWidget& window, const QImage& image, const NotedPicture& pic);

}  // namespace testing_colours::detail
