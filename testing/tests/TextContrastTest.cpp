// The readability check of the gallery programs: it reads text wherever it is painted (a label, a list's
// delegate, a button's caption label), measures the ink its glyphs show against the pixels under it, needs
// 4.5:1 on any fill and 3:1 only for large text, weighs a disabled menu entry against the enabled ones,
// measures the application's pictures and the signs its code draws by what carries their meaning, and leaves
// out what does not show (disabled, covered by another widget, clipped by a selection).
#include "testing/TextContrast.h"

#include <gtest/gtest.h>
#include "app/core/ImageStore.h"
#include "app/mainwindow/CompactDisplayView.h"
#include "testing/Contrast.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QProxyStyle>
#include <QPushButton>
#include <cmath>

using testing_colours::CaptionReading;
using testing_colours::readCaptions;
using testing_colours::readWindow;

namespace {

struct Window {
    QWidget w;
    explicit Window(const QColor& ground) {
        w.resize(240, 120);
        QPalette p = w.palette();
        p.setColor(QPalette::Window, ground);
        p.setColor(QPalette::Base, ground);
        w.setPalette(p);
        w.setAutoFillBackground(true);
    }
    QLabel* label(const QString& text, const QColor& ink, QPoint at = {10, 10}) {
        auto* l = new QLabel(text, &w);
        QPalette p = l->palette();
        p.setColor(QPalette::WindowText, ink);
        l->setPalette(p);
        l->move(at);
        l->adjustSize();
        return l;
    }
    std::vector<CaptionReading> read() {
        w.show();
        QApplication::processEvents();
        return readCaptions(w);
    }
};

const CaptionReading* find(const std::vector<CaptionReading>& readings, const QString& text) {
    for (const auto& r : readings)
        if (r.text == text)
            return &r;
    return nullptr;
}

}  // namespace

TEST(TextContrast, MeasuresEachCaptionAgainstThePixelsUnderIt) {
    // Figures the program once showed, and their mended colours.
    const struct {
        const char* ink;
        const char* ground;
        double needed;
        bool passes;
    } cases[] = {
        {"#777777", "#f7f7f7", 4.5, false},  // the light display's grey text (4.18)
        {"#676767", "#f7f7f7", 4.5, true},
        {"#00bbff", "#ffffff", 4.5, false},  // a new row in the light accent (2.2)
        {"#0075a0", "#ffffff", 4.5, true},
        {"#ffffff", "#25a0da", 4.5, false},  // a call button's caption (2.95)
        {"#ffffff", "#2291c6", 4.5, false},  // 3.54: a saturated fill grants small text nothing
        {"#ffffff", "#0070a0", 4.5, true},
        {"#000000", "#242424", 4.5, false},  // menu titles in the platform's black on the dark bar
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.ink) + " on " + c.ground);
        Window win{QColor(c.ground)};
        win.label("Fiona McAllister", QColor(c.ink));
        const auto readings = win.read();
        const CaptionReading* r = find(readings, "Fiona McAllister");
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->ground, QColor(c.ground));
        EXPECT_DOUBLE_EQ(r->needed, c.needed);
        EXPECT_EQ(r->passes(), c.passes) << r->ratio;
    }
}

TEST(TextContrast, ReadsListCellsAndSkipsTextThatDoesNotShow) {
    Window win{QColor("#ffffff")};
    win.label("off", QColor("#eeeeee"))->setEnabled(false);
    win.label("under", QColor("#eeeeee"), {10, 40});
    auto* cover = new QWidget(&win.w);
    cover->setGeometry(0, 35, 120, 30);
    cover->setAutoFillBackground(true);  // opaque, in the window's white
    auto* list = new QListWidget(&win.w);
    list->setGeometry(120, 0, 120, 120);
    list->addItem("Carl Dent");
    list->item(0)->setForeground(QColor("#bbbbbb"));
    auto* edit = new QLineEdit("Office", &win.w);
    edit->setGeometry(0, 80, 110, 30);
    edit->selectAll();

    const auto readings = win.read();
    EXPECT_EQ(find(readings, "off"), nullptr) << "disabled text is exempt";
    EXPECT_EQ(find(readings, "under"), nullptr) << "covered by another widget";
    const CaptionReading* cell = find(readings, "Carl Dent");
    ASSERT_NE(cell, nullptr) << "a delegate's text is read too";
    EXPECT_FALSE(cell->passes()) << cell->ratio;
    // The selected text shows in the selection's colours only.
    const CaptionReading* selected = find(readings, "Office");
    ASSERT_NE(selected, nullptr) << "the selected text is read";
    for (const auto& r : readings) {
        if (r.text == "Office") {
            EXPECT_EQ(r.ink, edit->palette().color(QPalette::HighlightedText)) << r.ink.name().toStdString();
        }
    }
}

TEST(TextContrast, OnlyLargeTextNeedsLessThanFourAndAHalf) {
    const struct {
        double points;
        bool bold;
        double needed;
    } cases[] = {{9, false, 4.5}, {18, false, 3.0}, {14, true, 3.0}, {13, true, 4.5}, {17.5, false, 4.5}};
    for (const auto& c : cases)
        EXPECT_EQ(testing_colours::neededRatio(c.points, c.bold), c.needed)
            << c.points << (c.bold ? " bold" : "");
}

namespace {

// A button built as the main window's are: its fill painted by the button, its caption a child label that
// lets the mouse through to the button.
class CaptionButton : public QAbstractButton {
public:
    CaptionButton(const QColor& fill, const QColor& caption, QWidget* parent)
        : QAbstractButton(parent), m_fill(fill) {
        auto* label = new QLabel(QStringLiteral("Pick up"), this);
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        label->setForegroundRole(QPalette::WindowText);
        QPalette p = label->palette();
        p.setColor(QPalette::WindowText, caption);
        label->setPalette(p);
        label->move(8, 8);
        label->adjustSize();
        resize(100, 40);
    }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), m_fill); }

private:
    QColor m_fill;
};

}  // namespace

TEST(TextContrast, ACaptionPaintedInItsFillsColourFails) {
    // The plant: each button's caption in its own fill's colour. The check must see the caption (though the
    // label lets the mouse through) and fail it; the window shows text, so it cannot pass by reading none.
    for (const char* fill : {"#2291c6", "#ff0204", "#484848", "#ffffff"}) {
        SCOPED_TRACE(fill);
        Window win{QColor("#242424")};
        new CaptionButton(QColor(fill), QColor(fill), &win.w);
        const CaptionReading* r = find(win.read(), "Pick up");
        ASSERT_NE(r, nullptr) << "a button's caption label is measured";
        EXPECT_FALSE(r->passes()) << r->ratio;
        EXPECT_EQ(r->ground, QColor(fill));
    }
    // And a readable caption on the same kind of button passes, in its own colours.
    Window win{QColor("#242424")};
    new CaptionButton(QColor("#0070a0"), QColor("#ffffff"), &win.w);
    const CaptionReading* r = find(win.read(), "Pick up");
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(r->passes()) << r->ratio;
}

namespace {

// A grey whose contrast with `fill` is as near `ratio` as a grey can be, lighter than the fill.
QColor lighterGreyAt(double ratio, const QColor& fill) {
    QColor best;
    for (int v = 0; v < 256; ++v) {
        const QColor c(v, v, v);
        if (testing_colours::luminance(c) <= testing_colours::luminance(fill))
            continue;
        if (!best.isValid() || std::abs(testing_colours::contrast(c, fill) - ratio) <
                                   std::abs(testing_colours::contrast(best, fill) - ratio))
            best = c;
    }
    return best;
}

// A ringing line's button: its fill crossed by diagonal bands of a darker shade, which outnumber the fill
// under the caption, and a 13-pixel caption.
class BandedButton : public QWidget {
public:
    BandedButton(const QColor& fill, const QColor& caption, QWidget* parent) : QWidget(parent), m_fill(fill) {
        auto* label = new QLabel(QStringLiteral("Line 2"), this);
        QFont f = label->font();
        f.setPixelSize(13);
        label->setFont(f);
        QPalette p = label->palette();
        p.setColor(QPalette::WindowText, caption);
        label->setPalette(p);
        label->move(8, 6);
        label->adjustSize();
        resize(label->width() + 16, 30);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), m_fill);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(m_fill.darker(160), 4, Qt::SolidLine, Qt::FlatCap));
        for (int x = -height(); x < width() + height(); x += 10)
            p.drawLine(QPointF(x, height()), QPointF(x + height(), 0));
    }

private:
    QColor m_fill;
};

}  // namespace

// Each glyph is judged against the ground right around it: on a banded fill the caption must read on the
// lighter shade, though the darker bands are the commonest colour under it.
TEST(TextContrast, ACaptionOnABandedFillIsJudgedOnItsWeakerShade) {
    const QColor fill("#196D94");
    const struct {
        double onFill;  // the caption's pen against the fill
        bool passes;
    } cases[] = {{3.99, false}, {4.9, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.onFill);
        const QColor caption = lighterGreyAt(c.onFill, fill);
        ASSERT_EQ(testing_colours::contrast(caption, fill) >= 4.5, c.passes);
        Window win{QColor("#242424")};
        new BandedButton(fill, caption, &win.w);
        const CaptionReading* r = find(win.read(), "Line 2");
        ASSERT_NE(r, nullptr) << "the caption is measured";
        EXPECT_EQ(r->passes(), c.passes) << r->ratio << " on " << r->ground.name().toStdString();
        EXPECT_EQ(r->ground, fill);
    }
}

TEST(TextContrast, SmallThinGlyphsAreMeasuredByTheirInk) {
    // #676767 on #f0f0f0 is 5.3:1 by the pen; at 8 px the glyphs are mostly blended edges and show far less.
    Window win{QColor("#f0f0f0")};
    QLabel* small = win.label("Not connected to the PBX", QColor("#676767"));
    QFont f = small->font();
    f.setPixelSize(8);
    small->setFont(f);
    small->adjustSize();
    QLabel* normal = win.label("Connected", QColor("#676767"), {10, 40});
    f.setPixelSize(13);
    normal->setFont(f);
    normal->adjustSize();
    const auto readings = win.read();
    const CaptionReading* tiny = find(readings, "Not connected to the PBX");
    ASSERT_NE(tiny, nullptr);
    EXPECT_GT(tiny->penRatio, 4.5);
    EXPECT_FALSE(tiny->passes()) << tiny->ratio;
    const CaptionReading* readable = find(readings, "Connected");
    ASSERT_NE(readable, nullptr);
    EXPECT_TRUE(readable->passes()) << readable->ratio;
}

namespace {

class PictureButton : public QWidget {
public:
    PictureButton(const QPixmap& picture, const QColor& fill, QWidget* parent)
        : QWidget(parent), m_picture(picture), m_fill(fill) {
        resize(60, 60);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), m_fill);
        p.drawPixmap(QRect(14, 14, 32, 32), m_picture);
    }

private:
    QPixmap m_picture;
    QColor m_fill;
};

}  // namespace

TEST(TextContrast, MeasuresTheApplicationsPicturesAgainstTheirGround) {
    ImageStore::setFolder(QStringLiteral(QP_SOURCE_DIR "/resources/images"));
    const QPixmap mute = ImageStore::named(QStringLiteral("mute_off"));  // one colour
    const QPixmap digit = ImageStore::named(QStringLiteral("digit5_white"));
    ASSERT_FALSE(mute.isNull());
    ASSERT_FALSE(digit.isNull());
    // A foreign picture (a photo, the style's own) is not the application's to mend.
    QPixmap foreign(24, 24);
    foreign.fill(QColor("#777777"));
    Window win{QColor("#ffffff")};
    QColor muteInk = mute.toImage().pixelColor(mute.width() / 2, mute.height() / 2);
    for (int y = 0; y < mute.height() && muteInk.alpha() < 255; ++y)
        for (int x = 0; x < mute.width() && muteInk.alpha() < 255; ++x)
            muteInk = mute.toImage().pixelColor(x, y);
    muteInk.setAlpha(255);
    (new PictureButton(mute, muteInk, &win.w))->move(0, 0);             // drawn in its ground's colour
    (new PictureButton(mute, QColor("#ffffff"), &win.w))->move(60, 0);  // not the ground's
    (new PictureButton(foreign, QColor("#787878"), &win.w))->move(120, 0);
    win.w.show();
    QApplication::processEvents();
    const auto readings = readWindow(win.w);
    ASSERT_EQ(readings.pictures.size(), 2u);
    for (const auto& r : readings.pictures)
        EXPECT_EQ(r.name, QStringLiteral("mute_off"));
    EXPECT_FALSE(readings.pictures[0].passes()) << readings.pictures[0].ratio;
    EXPECT_TRUE(readings.pictures[1].passes()) << readings.pictures[1].ratio;
    EXPECT_LT(readings.pictures[0].box.x(), 60);

    // Digits are letters: text's 4.5:1, scaled copies (an icon's) known all the same.
    Window pad{QColor("#ffffff")};
    (new PictureButton(digit.scaled(40, 40, Qt::IgnoreAspectRatio, Qt::SmoothTransformation),
                       QColor("#ffffff"), &pad.w));
    pad.w.show();
    QApplication::processEvents();
    const auto keys = readWindow(pad.w);
    ASSERT_EQ(keys.pictures.size(), 1u);
    EXPECT_EQ(keys.pictures[0].name, QStringLiteral("digit5_white"));
    EXPECT_EQ(keys.pictures[0].needed, 4.5);
}

namespace {

// A grey whose contrast with `ground` is as near `ratio` as a grey can be, on the dark side of a light ground
// and the light side of a dark one.
QColor greyAt(double ratio, const QColor& ground) {
    const bool darker = testing_colours::luminance(ground) > 0.18;
    QColor best;
    for (int v = 0; v < 256; ++v) {
        const QColor c(v, v, v);
        if ((testing_colours::luminance(c) < testing_colours::luminance(ground)) != darker)
            continue;
        if (!best.isValid() || std::abs(testing_colours::contrast(c, ground) - ratio) <
                                   std::abs(testing_colours::contrast(best, ground) - ratio))
            best = c;
    }
    return best;
}

// A sign as code draws one: a disc of `size` in `fill`, with a ring `halo` pixels wide in `haloColour`
// around it, and a share `marked` of its pixels (a bar across its middle) in `mark`.
QPixmap disc(int size, const QColor& fill, int halo = 0, const QColor& haloColour = {}, double marked = 0,
             const QColor& mark = {}) {
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    const double r = size / 2.0 - 0.5;
    int inside = 0;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
            inside += std::hypot(x - r, y - r) <= r;
    const int rows = int(std::lround(inside * marked / size));  // about `marked` of the disc
    int barTop = size / 2 - rows / 2;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const double d = std::hypot(x - r, y - r);
            if (d > r)
                continue;
            QColor c = d > r - halo ? haloColour : fill;
            if (marked > 0 && y >= barTop && y < barTop + rows && d <= r - halo)
                c = mark;
            image.setPixelColor(x, y, c);
        }
    return QPixmap::fromImage(image);
}

// A control that paints its ground and then a picture, at an opacity, or a filled circle of its own.
class Plant : public QWidget {
public:
    Plant(const QColor& ground, QWidget* parent) : QWidget(parent), m_ground(ground) { resize(60, 60); }
    QPixmap picture;
    qreal opacity = 1.0;
    QColor lamp;  // a filled circle drawn directly, when valid

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), m_ground);
        p.setOpacity(opacity);
        if (!picture.isNull())
            p.drawPixmap(QRect(14, 14, 32, 32), picture);
        if (lamp.isValid()) {
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            p.setBrush(lamp);
            p.drawEllipse(QRectF(18, 18, 24, 24));
        }
    }

private:
    QColor m_ground;
};

std::vector<testing_colours::PictureReading> readPlant(Plant* plant) {
    auto* window = plant->parentWidget();
    window->show();
    QApplication::processEvents();
    return readWindow(*window).pictures;
}

}  // namespace

// Every picture needs 3:1 from its ground over a third of what carries its meaning. The plants lie on both
// sides of each limit: a picture at 2.5 to 3:1 fails, and so does one of which only a tenth stands out.
TEST(PictureContrast, AThirdOfAPictureMustStandOutAtThreeToOne) {
    const QColor ground("#ffffff");
    const QColor strong = greyAt(7.0, ground), faint = greyAt(1.5, ground);
    const struct {
        const char* what;
        double ratio;   // of the fill
        double marked;  // the share of it in the strong ink
        bool passes;
    } cases[] = {
        {"2.6:1", 2.6, 0, false},
        {"2.95:1", 2.95, 0, false},
        {"3.1:1", 3.1, 0, true},
        {"a tenth stands out", 1.5, 0.10, false},
        {"half stands out", 1.5, 0.5, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QColor fill = c.marked > 0 ? faint : greyAt(c.ratio, ground);
        if (c.marked == 0) {  // the plant's grey lies on the side of 3:1 it is meant to
            ASSERT_EQ(testing_colours::contrast(fill, ground) >= 3.0, c.passes);
        }
        QWidget window;
        window.resize(60, 60);
        auto* plant = new Plant(ground, &window);
        plant->picture = disc(32, fill, 0, {}, c.marked, strong);
        const auto pictures = readPlant(plant);
        ASSERT_EQ(pictures.size(), 1u);
        EXPECT_EQ(pictures[0].passes(), c.passes) << pictures[0].ratio;
        EXPECT_EQ(pictures[0].ground, ground);
    }
}

// A white halo carries a status picture on a dark row, but its fill carries the status: the picture is
// measured by what lies inside a thin outline of a colour of its own.
TEST(PictureContrast, AHaloDoesNotCarryTheFillItSurrounds) {
    const QColor ground("#282828");
    const struct {
        const char* what;
        QColor fill;
        bool passes;
    } cases[] = {
        {"fill near the ground", QColor("#1b7a33"), false},  // 2.7:1
        {"fill that stands out", QColor("#3fbf5f"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QPixmap haloed = disc(32, c.fill, 5, Qt::white);
        // More than a third of the plant is halo: counted whole, it would stand out.
        const QImage image = haloed.toImage();
        int white = 0, all = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixelColor(x, y).alpha() == 255) {
                    ++all;
                    white += image.pixelColor(x, y) == QColor(Qt::white);
                }
        ASSERT_GT(white * 3, all);
        QWidget window;
        window.resize(60, 60);
        auto* plant = new Plant(ground, &window);
        plant->picture = haloed;
        const auto pictures = readPlant(plant);
        ASSERT_EQ(pictures.size(), 1u);
        EXPECT_EQ(pictures[0].passes(), c.passes) << pictures[0].ratio;
    }
    // A sign of one colour has no outline to take away.
    QWidget window;
    window.resize(60, 60);
    auto* plant = new Plant(ground, &window);
    plant->picture = disc(32, QColor("#d4d4d4"));
    const auto pictures = readPlant(plant);
    ASSERT_EQ(pictures.size(), 1u);
    EXPECT_TRUE(pictures[0].passes()) << pictures[0].ratio;
}

// What the program's own code draws is measured as its pictures are: a pixmap of a few flat colours with a
// clear part (the more-menu's dots), and a shape it fills (a lamp). A photo, a panel filling its box and the
// style's own drawing are not signs of the program's.
TEST(PictureContrast, SignsTheProgramDrawsAreMeasuredToo) {
    const QColor bar("#25a0da");
    const auto dots = &CompactDisplayView::moreMenuPicture;
    QImage photo(32, 32, QImage::Format_RGB32);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            photo.setPixelColor(x, y, QColor(x * 8, y * 8, (x + y) * 4));
    const struct {
        const char* what;
        QPixmap picture;
        QColor lamp;
        int measured;
        bool passes;
    } cases[] = {
        {"pale dots (1.99:1)", dots(QColor("#d4d4d4")), {}, 1, false},
        {"dark dots", dots(QColor("#0b1f2a")), {}, 1, true},
        {"a faint lamp", {}, QColor("#2e8fbd"), 1, false},
        {"a lamp that shows", {}, QColor("#0b1f2a"), 1, true},
        {"a photo", QPixmap::fromImage(photo), {}, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QWidget window;
        window.resize(60, 60);
        auto* plant = new Plant(bar, &window);
        plant->picture = c.picture;
        plant->lamp = c.lamp;
        const auto pictures = readPlant(plant);
        ASSERT_EQ(int(pictures.size()), c.measured);
        if (c.measured == 1) {
            EXPECT_TRUE(pictures[0].name.isEmpty());
            EXPECT_EQ(pictures[0].passes(), c.passes) << pictures[0].ratio;
        }
    }
    // The style's panels, frames and arrows are Qt's.
    Window styled{QColor("#ffffff")};
    (new QPushButton(QStringLiteral("Dial"), &styled.w))->move(10, 10);
    (new QComboBox(&styled.w))->move(10, 50);
    styled.w.show();
    QApplication::processEvents();
    EXPECT_TRUE(readWindow(styled.w).pictures.empty());
}

// A picture drawn faint says "not available" only where the control is disabled: on an enabled one it is
// measured as it shows.
TEST(PictureContrast, AFaintPictureCountsOnAnEnabledControl) {
    ImageStore::setFolder(QStringLiteral(QP_SOURCE_DIR "/resources/images"));
    const QPixmap mute = ImageStore::named(QStringLiteral("mute_off"));
    ASSERT_FALSE(mute.isNull());
    const struct {
        const char* what;
        qreal opacity;
        bool enabled;
        int measured;
        bool passes;
    } cases[] = {
        {"whole", 1.0, true, 1, true},
        {"faint on an enabled control", 0.45, true, 1, false},
        {"faint on a disabled one", 0.45, false, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QWidget window;
        window.resize(60, 60);
        auto* plant = new Plant(QColor("#ffffff"), &window);
        plant->picture = mute;
        plant->opacity = c.opacity;
        plant->setEnabled(c.enabled);
        const auto pictures = readPlant(plant);
        ASSERT_EQ(int(pictures.size()), c.measured);
        if (c.measured == 1) {
            EXPECT_EQ(pictures[0].name, QStringLiteral("mute_off"));
            EXPECT_EQ(pictures[0].passes(), c.passes) << pictures[0].ratio;
        }
    }
}

namespace {

// Fusion without its etching of disabled text.
class Unetched : public QProxyStyle {
public:
    Unetched() : QProxyStyle(QStringLiteral("fusion")) {}
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* data) const override {
        return hint == SH_EtchDisabledText ? 0 : QProxyStyle::styleHint(hint, option, widget, data);
    }
};

}  // namespace

// A disabled menu entry must read as less available than the enabled ones, and stay legible: a brighter or
// etched caption (drawn again in the palette's light colour, bright on a dark menu) fails, and so does one
// too faint to read.
TEST(TextContrast, ADisabledMenuEntryReadsFainterThanTheEnabledOnes) {
    const QColor panel("#282828"), text("#d4d4d4");
    const struct {
        const char* what;
        QColor disabled;
        bool etched;
        bool passes;
    } cases[] = {
        {"brighter than enabled", QColor("#ffffff"), false, false},
        {"halfway to the panel", QColor("#7e7e7e"), false, true},
        {"halfway, etched", QColor("#7e7e7e"), true, false},
        {"too faint to read", QColor("#444444"), false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Unetched unetched;
        QMenu menu;
        if (!c.etched)
            menu.setStyle(&unetched);
        QPalette p = menu.palette();
        p.setColor(QPalette::Window, panel);
        p.setColor(QPalette::Base, panel);
        p.setColor(QPalette::Light, QColor("#ffffff"));
        for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
            p.setColor(QPalette::Active, role, text);
            p.setColor(QPalette::Inactive, role, text);
            p.setColor(QPalette::Disabled, role, c.disabled);
        }
        menu.setPalette(p);
        menu.addAction(QStringLiteral("Contacts"));
        menu.addAction(QStringLiteral("Presence"))->setEnabled(false);
        menu.popup(QPoint(0, 0));
        QApplication::processEvents();
        const auto readings = readWindow(menu);
        ASSERT_EQ(readings.captions.size(), 1u);
        ASSERT_FALSE(readings.dimmed.empty());
        // Each drawing of the entry's caption counts: an etched one is two.
        bool passes = true;
        for (const auto& r : readings.dimmed) {
            EXPECT_EQ(r.text, QStringLiteral("Presence"));
            EXPECT_DOUBLE_EQ(r.below, readings.captions[0].ratio);
            passes &= r.passes();
        }
        EXPECT_EQ(passes, c.passes);
        EXPECT_EQ(readings.dimmed.size(), c.etched ? 2u : 1u);
        menu.hide();
    }
}

// A push button's caption keeps clear of its frame, a disabled button's too: four pixels read as touching it.
TEST(TextContrast, AButtonsCaptionKeepsClearOfItsFrame) {
    const QString caption = QStringLiteral("Send welcome e-mail");
    const struct {
        int room;
        bool enabled;
        bool clear;
    } cases[] = {{4, true, false}, {12, true, true}, {4, false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.room) + (c.enabled ? " enabled" : " disabled"));
        Window win{QColor("#ffffff")};
        auto* button = new QPushButton(caption, &win.w);
        button->setFixedWidth(button->fontMetrics().horizontalAdvance(caption) + 2 * c.room);
        button->setEnabled(c.enabled);
        win.w.show();
        QApplication::processEvents();
        const auto readings = readWindow(win.w);
        const auto& shown = c.enabled ? readings.captions : readings.disabledButtons;
        const CaptionReading* r = find(shown, caption);
        ASSERT_NE(r, nullptr);
        EXPECT_NEAR(r->sideRoom, c.room, 1);
        EXPECT_EQ(r->clearOfFrame(), c.clear);
    }
    // Other text has no frame to keep clear of.
    Window win{QColor("#ffffff")};
    win.label(caption, QColor("#000000"));
    const CaptionReading* r = find(win.read(), caption);
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(r->clearOfFrame());
}
