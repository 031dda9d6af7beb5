// The readability check of the gallery programs: it reads text wherever it is painted (a label, a list's
// delegate, a button's caption label), measures the ink its glyphs show against the pixels under it, needs
// 4.5:1 on any fill and 3:1 only for large text, measures the application's pictures, and leaves out text
// that does not show (disabled, covered by another widget, clipped by a selection).
#include "testing/TextContrast.h"

#include <gtest/gtest.h>
#include "app/core/ImageStore.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>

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
