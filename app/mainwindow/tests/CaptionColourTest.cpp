// Measures the button captions in the gallery's button sheet, pixel by pixel: a caption that paints with
// another palette role than the one its button gives it shows up here in either scheme.
#include "app/mainwindow/MwStyle.h"
#include "app/mainwindow/gallery/ButtonSheet.h"
#include "app/mainwindow/tests/MwFixture.h"

#include <QImage>
#include <algorithm>
#include <cstdlib>

namespace {

int distance(QColor a, QColor b) {
    return std::max(
        {std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
}

// The caption's ink: of the caption frame's pixels inside the painted part of the button (which leaves a
// 2-point gap at its right and bottom, and may have a 1-point border) and outside the image, the one
// farthest from the button's fill.
QColor inkOf(const QImage& img, const ButtonSheet::Cell& cell, QColor fill) {
    QColor ink = fill;
    const QRect area = cell.caption.intersected(cell.button.adjusted(1, 1, -3, -3));
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (cell.image.contains(x, y))
                continue;
            const QColor c = img.pixelColor(x, y);
            if (distance(c, fill) > distance(ink, fill))
                ink = c;
        }
    }
    return ink;
}

// Where `ink` lies on the way from `fill` to `expected` (1: the expected colour itself, as a glyph stroke
// covering whole pixels shows it), and how far off that line it is. Anti-aliasing only moves the ink along
// the line, so a stroke that covers nine tenths of a pixel still tells a wrong colour from the right one.
struct Along {
    double coverage;
    double offLine;
};

Along along(QColor fill, QColor expected, QColor ink) {
    const double d[3] = {double(expected.red() - fill.red()), double(expected.green() - fill.green()),
                         double(expected.blue() - fill.blue())};
    const double v[3] = {double(ink.red() - fill.red()), double(ink.green() - fill.green()),
                         double(ink.blue() - fill.blue())};
    const double dd = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    if (dd == 0)
        return {distance(ink, fill) == 0 ? 1.0 : 0.0, double(distance(ink, fill))};
    const double a = (d[0] * v[0] + d[1] * v[1] + d[2] * v[2]) / dd;
    double off = 0;
    for (int i = 0; i < 3; ++i)
        off = std::max(off, std::abs(v[i] - a * d[i]));
    return {a, off};
}

QColor blend(QColor over, double alpha, QColor under) {
    auto mix = [&](int a, int b) { return int(std::lround(alpha * a + (1 - alpha) * b)); };
    return QColor(mix(over.red(), under.red()), mix(over.green(), under.green()),
                  mix(over.blue(), under.blue()));
}

QColor unblend(QColor shown, double alpha, QColor under) {
    auto part = [&](int s, int u) {
        return std::clamp(int(std::lround((s - (1 - alpha) * u) / alpha)), 0, 255);
    };
    return QColor(part(shown.red(), under.red()), part(shown.green(), under.green()),
                  part(shown.blue(), under.blue()));
}

class CaptionColourTest : public MwTest {};

TEST_F(CaptionColourTest, EveryStyleDrawsItsCaptionInTheSchemesTextColour) {
    struct Scheme {
        int scheme;
        const char *normal, *white, *disabled;
    };
    // Normal text on the plain styles, white text on the coloured ones (2-6), either turned light or dark
    // where the fill needs it (the amber, the dark scheme's mid grey, the toolbar colour in the light
    // scheme), disabled text on a disabled button unless style 5 keeps the enabled look.
    const Scheme schemes[] = {{0, "#d4d4d4", "#ffffff", "#666666"}, {1, "#585858", "#ffffff", "#cccccc"}};
    for (const Scheme& s : schemes) {
        setScheme(s.scheme);
        const ButtonSheet sheet = renderButtonSheet();
        const QImage img = sheet.shot.toImage();
        const QColor window = img.pixelColor(1, 1);
        for (const ButtonSheet::Cell& cell : sheet.cells) {
            SCOPED_TRACE(testing::Message()
                         << "scheme " << s.scheme << " style " << cell.style
                         << (cell.enabled ? "" : " disabled") << (cell.withImage ? " with image" : ""));
            ASSERT_FALSE(cell.caption.isEmpty());
            const bool white = cell.style >= 2 && cell.style <= 6;
            const bool enabledLook = cell.enabled || cell.style == 5;
            const QColor fill = img.pixelColor(cell.button.topLeft() + QPoint(3, 3));
            // A disabled button is drawn at 70 % over the window; its caption is chosen on its own fill.
            const QColor own = cell.enabled ? fill : unblend(fill, 0.7, window);
            QColor expected =
                enabledLook ? mw::captionOn(QColor(white ? s.white : s.normal), own) : QColor(s.disabled);
            if (!cell.enabled)
                expected = blend(expected, 0.7, window);
            const QColor ink = inkOf(img, cell, fill);
            const Along a = along(fill, expected, ink);
            EXPECT_TRUE(a.coverage > 0.85 && a.coverage < 1.05 && a.offLine <= 6)
                << "caption drawn in " << qPrintable(ink.name()) << " on " << qPrintable(fill.name())
                << ", expected " << qPrintable(expected.name());
        }
    }
}

}  // namespace
