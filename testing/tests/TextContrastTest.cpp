// The readability check of the gallery programs: it reads text wherever it is painted (a label, a list's
// delegate), measures it against the pixels under it, needs 3:1 on coloured fills and for large text, and
// leaves out text that does not show (disabled, covered by another widget, clipped by a selection).
#include "testing/TextContrast.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>

using testing_colours::CaptionReading;
using testing_colours::readCaptions;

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
        {"#ffffff", "#25a0da", 3.0, false},  // a call button's caption (2.95)
        {"#ffffff", "#2291c6", 3.0, true},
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
    for (const auto& r : readings) {
        if (r.text == "Office") {
            EXPECT_EQ(r.ink, edit->palette().color(QPalette::HighlightedText)) << r.ink.name().toStdString();
        }
    }
}

TEST(TextContrast, LargeTextAndColouredFillsNeedThreeToOne) {
    EXPECT_EQ(testing_colours::neededRatio(9, false, QColor("#ffffff")), 4.5);
    EXPECT_EQ(testing_colours::neededRatio(18, false, QColor("#ffffff")), 3.0);
    EXPECT_EQ(testing_colours::neededRatio(14, true, QColor("#ffffff")), 3.0);
    EXPECT_EQ(testing_colours::neededRatio(13, true, QColor("#ffffff")), 4.5);
    EXPECT_EQ(testing_colours::neededRatio(9, false, QColor("#ffc500")), 3.0);
    EXPECT_EQ(testing_colours::neededRatio(9, false, QColor("#808080")), 4.5) << "grey is no colour";
}
