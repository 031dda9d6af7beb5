#include "app/core/ColourContrast.h"
#include "app/mainwindow/FancyButton.h"
#include "app/mainwindow/FancyLabel.h"
#include "app/mainwindow/ImageView.h"
#include "app/mainwindow/MwStyle.h"
#include "app/mainwindow/tests/MwFixture.h"
#include "testing/TestTiming.h"

#include <QCursor>
#include <QFontMetricsF>
#include <QTest>
#include <algorithm>
#include <map>

using namespace std::chrono_literals;

namespace {

class FancyButtonTest : public MwTest {
protected:
    FancyButtonTest() {
        window.resize(200, 200);
        button = new FancyButton(&window);
        button->setGeometry(20, 20, 80, 40);
        button->setAction("onTest:", [this](FancyButton*) { ++clicks; });
    }
    void showActive() {
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window, qp::test::msecs(qp::test::kStepBound)));
    }

    QWidget window;
    FancyButton* button;
    int clicks = 0;
};

TEST_F(FancyButtonTest, StylesPickSchemeColoursAndTextColour) {
    struct Case {
        int scheme, style;
        const char* colour;
        bool white;
    };
    const Case cases[] = {
        {0, 0, "#484848", false}, {0, 1, "#666666", false}, {0, 2, "#ce0002", true},
        {0, 3, "#037303", true},  {0, 4, "#eeb500", true},  {0, 5, "#196d94", true},
        {0, 6, "#196d94", true},  {0, 7, "#242424", false}, {0, 8, "#666666", false},
        {1, 0, "#ffffff", false}, {1, 1, "#eeeeee", false}, {1, 2, "#ce0002", true},
        {1, 3, "#037303", true},  {1, 4, "#ffc500", true},  {1, 7, "#242424", false},
        {1, 8, "#eeeeee", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "scheme " << c.scheme << " style " << c.style);
        setScheme(c.scheme);
        FancyButton b;
        b.setBkgStyle(c.style);
        EXPECT_EQ(b.normalColour().name(), c.colour);
        EXPECT_EQ(b.whiteText(), c.white);
        EXPECT_EQ(b.ignoresDisable(), c.style == 8);
        b.setStyle(c.style);
        EXPECT_EQ(b.pressedColour().name(), c.colour);
    }
}

TEST_F(FancyButtonTest, UnknownStylesKeepOrCopyTheNormalColour) {
    button->setBkgStyle(3);
    button->setBkgStyle(42);
    EXPECT_EQ(button->normalColour(), mw::buttonColour(3));
    EXPECT_TRUE(button->whiteText());
    button->setStyle(-7);
    EXPECT_EQ(button->pressedColour(), mw::buttonColour(3));
}

TEST_F(FancyButtonTest, LastStyleAppliedDecidesTheTextColourAndSchemeChangeReappliesBackgroundLast) {
    button->setStyle(2);
    button->setBkgStyle(0);
    EXPECT_FALSE(button->whiteText());

    button->setBkgStyle(2);
    button->setStyle(8);
    EXPECT_FALSE(button->whiteText());
    button->onColorSchemeChanged();
    EXPECT_TRUE(button->whiteText());
    EXPECT_EQ(button->labelColour(), mw::whiteText());
}

TEST_F(FancyButtonTest, HoverOnlyOnStyleZeroInTheActiveWindowAndNeverOnToolbarButtons) {
    showActive();
    struct Case {
        const char* name;
        int bgStyle;
        bool toolbar;
        bool mouseChecks;
        QString want;
    };
    const Case cases[] = {
        {"style 0 lights up", 0, false, true, mw::buttonColour(1).name()},
        {"other styles do not change", 3, false, true, mw::buttonColour(3).name()},
        {"toolbar never highlights", 0, true, true, mw::buttonColour(0).name()},
        {"waits while the dial pad slides", 0, false, false, mw::buttonColour(0).name()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FancyButton b(&window);
        b.setGeometry(110, 110, 60, 40);
        b.setBkgStyle(c.bgStyle);
        b.setUserData(c.toolbar ? FancyButton::kToolbarUserData : 0);
        b.show();
        hub.m_bMouseChecks = c.mouseChecks;
        QCursor::setPos(b.mapToGlobal(QPoint(30, 20)));
        b.doMouseCheck();
        EXPECT_EQ(b.fillColour().name(), c.want);
        QCursor::setPos(window.mapToGlobal(QPoint(5, 5)));
        b.doMouseCheck();
        EXPECT_FALSE(b.isHighlighted());
    }
    hub.m_bMouseChecks = true;
}

// The idle program must not poll the pointer: a button polls only from the pointer's entry until a check
// finds it gone, and then stops until the next entry.
TEST_F(FancyButtonTest, HoverPollRunsOnlyWhileThePointerMayBeOverTheButton) {
    QCursor::setPos(window.mapToGlobal(QPoint(150, 150)));
    showActive();
    EXPECT_FALSE(button->isHoverPolling());

    QCursor::setPos(button->mapToGlobal(QPoint(10, 10)));
    QEnterEvent enter(QPointF(10, 10), QPointF(30, 30), button->mapToGlobal(QPointF(10, 10)));
    QCoreApplication::sendEvent(button, &enter);
    EXPECT_TRUE(button->isHoverPolling());
    EXPECT_TRUE(button->isHighlighted());

    // Still inside: the poll goes on (the window may lose the key state, a slide may end).
    button->doMouseCheck();
    EXPECT_TRUE(button->isHoverPolling());

    QCursor::setPos(window.mapToGlobal(QPoint(150, 150)));
    button->doMouseCheck();
    EXPECT_FALSE(button->isHighlighted());
    EXPECT_FALSE(button->isHoverPolling());
}

TEST_F(FancyButtonTest, DisabledLook) {
    struct Case {
        const char* name;
        int fgStyle;
        int bgStyle;
        QColor fill;
        QColor text;
    };
    const Case cases[] = {
        {"plain", 1, 0, mw::disabledButtonBackground(), mw::disabledText()},
        {"style 5 keeps its colours", 5, 3, mw::buttonColour(3), mw::whiteText()},
        {"style 8 keeps its background", 1, 8, mw::buttonColour(1), mw::disabledText()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FancyButton b(&window);
        b.setStyle(c.fgStyle);
        b.setBkgStyle(c.bgStyle);
        b.setEnabled(false);
        EXPECT_EQ(b.fillColour(), c.fill);
        EXPECT_EQ(b.labelColour(), c.text);
        EXPECT_NE(b.graphicsEffect(), nullptr) << "drawn at alpha 0.7";
        b.setEnabled(true);
        EXPECT_EQ(b.graphicsEffect(), nullptr);
    }
}

TEST_F(FancyButtonTest, BorderOnlyInTheLightSchemeAndTheInsetGap) {
    button->setBkgStyle(3);
    EXPECT_EQ(pixel(button, 0, 0), mw::buttonColour(3)) << "no border in the dark scheme";
    EXPECT_EQ(pixel(button, 10, 10), mw::buttonColour(3));
    EXPECT_NE(pixel(button, 79, 39), mw::buttonColour(3)) << "2-point gap at the bottom and right";
    setScheme(1);
    button->onColorSchemeChanged();
    EXPECT_EQ(pixel(button, 0, 0), QColor("#cccccc"));
    EXPECT_EQ(pixel(button, 10, 10), QColor("#037303"));
    button->setUserData(FancyButton::kToolbarUserData);
    EXPECT_NE(pixel(button, 0, 0), QColor("#cccccc")) << "toolbar buttons have no border";
}

TEST_F(FancyButtonTest, TextStyleOneTruncatesWithTooltip) {
    button->setImage2(hub.m_imgSpeaker);
    button->setTextStyle(1);
    button->setText("Spk");
    EXPECT_EQ(button->label()->text(), "Spk");
    EXPECT_TRUE(button->label()->toolTip().isEmpty());
    const QString longText = "A text far too long for eighty points";
    button->setText(longText);
    EXPECT_TRUE(button->label()->text().endsWith(QChar(0x2026)));
    EXPECT_EQ(button->label()->toolTip(), longText);
    // The image sits centred, scaled to at most half the button.
    const QRectF img = button->imageRect();
    EXPECT_LE(img.width(), 40);
    EXPECT_LE(img.height(), 20);
}

TEST_F(FancyButtonTest, TextStyleOneWrapsOrShrinksACaptionThatNearlyFitsAndRestoresItsFont) {
    // A tall button has room for two lines under its image; a flat one shrinks the caption instead.
    struct Case {
        int height;
        bool wraps;
    };
    for (const Case c : {Case{100, true}, Case{40, false}}) {
        SCOPED_TRACE(c.height);
        button->setImage2(hub.m_imgSpeaker);
        button->setFontSize(13, false);
        const QString caption = "Attended transfer";
        const double full = QFontMetricsF(button->label()->font()).horizontalAdvance(caption);
        // Room for nine tenths of the caption at its own size.
        button->resize(int(full * 0.9) + 5, c.height);
        button->setText(caption);
        FancyLabel* label = button->label();
        EXPECT_EQ(label->text(), caption);
        EXPECT_TRUE(label->toolTip().isEmpty());
        const QFontMetricsF fm(label->font());
        if (c.wraps) {
            EXPECT_DOUBLE_EQ(mw::fontSize(label->font()), 13);
            EXPECT_TRUE(label->wordWrap());
            EXPECT_GE(label->height(), 2 * fm.height() - 1);
            EXPECT_GE(label->y(), button->imageRect().bottom()) << "the lines stay below the image";
        } else {
            const double shrunk = mw::fontSize(label->font());
            EXPECT_LT(shrunk, 13);
            EXPECT_GE(shrunk, 11);
            EXPECT_LE(fm.horizontalAdvance(caption), button->width() - 5);
        }
        button->setText("Hold");
        EXPECT_DOUBLE_EQ(mw::fontSize(button->label()->font()), 13);
        EXPECT_FALSE(button->label()->wordWrap());
    }
}

TEST_F(FancyButtonTest, APictureThatWouldFadeOnItsFillTakesTheCaptionsColour) {
    // The grey microphone on the active (blue) Mute button once showed at 1.3:1; on the grey button it shows.
    struct Case {
        int scheme, style;
    };
    for (const Case c : {Case{0, 5}, Case{0, 0}, Case{1, 5}, Case{1, 2}}) {
        SCOPED_TRACE(testing::Message() << "scheme " << c.scheme << " style " << c.style);
        setScheme(c.scheme);
        button->onColorSchemeChanged();
        button->resize(80, 60);
        button->setImage2(hub.m_imgMuteOff2);
        button->setTextStyle(1);
        button->setText("Mute");
        button->setBkgStyle(c.style);
        const QImage shot = button->grab().toImage();
        const QColor fill = button->fillColour();
        // The picture's body: the commonest colour inside its box that is not the fill.
        std::map<QRgb, int> seen;
        const QRect box = button->imageRect().toAlignedRect() & shot.rect();
        for (int y = box.top(); y <= box.bottom(); ++y)
            for (int x = box.left(); x <= box.right(); ++x)
                if (shot.pixel(x, y) != fill.rgb())
                    ++seen[shot.pixel(x, y)];
        ASSERT_FALSE(seen.empty());
        const QColor body = QColor::fromRgb(std::max_element(seen.begin(), seen.end(), [](auto& a, auto& b) {
                                                return a.second < b.second;
                                            })->first);
        EXPECT_GE(colour::contrast(body, fill), 3.0)
            << qPrintable(body.name()) << " on " << qPrintable(fill.name());
    }
}

TEST_F(FancyButtonTest, ImageSizes) {
    button->setImage2(hub.m_imgDigit5);
    button->setDigit("5");
    EXPECT_EQ(button->imageRect().size(), QSizeF(32, 32));
    button->setDigit(QString());
    button->setUserData(FancyButton::kToolbarUserData);
    EXPECT_EQ(button->imageRect().size(), QSizeF(18, 18));
    button->setTextStyle(2);
    EXPECT_TRUE(button->imageRect().isEmpty()) << "other text styles draw no image";
    button->setTextStyle(1);
    button->setImage2(std::make_shared<NSImageHolder>());
    EXPECT_TRUE(button->imageRect().isEmpty()) << "an empty slot draws text only";
}

TEST_F(FancyButtonTest, InertButtonSendsNothingAndKeyHooksPressOnce) {
    showActive();
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
    button->onKeyDown();
    EXPECT_EQ(clicks, 2);
    EXPECT_TRUE(button->isDown());
    EXPECT_EQ(button->fillColour(), button->pressedColour());
    button->onKeyUp();
    EXPECT_EQ(clicks, 2) << "the release sends nothing";
    EXPECT_FALSE(button->isDown());

    button->setIndent(false);
    QTest::mouseClick(button, Qt::LeftButton);
    button->onKeyDown();
    EXPECT_EQ(clicks, 2);
    EXPECT_FALSE(button->isDown());
}

class FancyLabelTest : public MwTest {};

TEST_F(FancyLabelTest, FixedModeShrinksInHalfPointsToAReadableFloorThenCutsWithATooltip) {
    struct Case {
        double start;
        int width;
        const char* text;
    };
    const Case cases[] = {{13, 400, "fits"},
                          {13, 130, "Somewhat longer text"},
                          {13, 60, "The PBX did not answer a request"},
                          {9, 30, "starts below the floor"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        QWidget parent;
        FancyLabel label(&parent);
        label.setFont(mw::systemFont(c.start));
        label.setGeometry(10, 100, c.width, 20);
        label.setFixed(true);
        label.setText(c.text);
        // The expected size from the same rule, measured on this machine's fonts.
        const double floor = std::min(FancyLabel::kReadableFloor, c.start);
        double want = c.start;
        while (want - 0.5 >= floor &&
               QFontMetricsF(mw::fontNamed(label.font().family(), want)).horizontalAdvance(c.text) > c.width)
            want -= 0.5;
        EXPECT_DOUBLE_EQ(mw::fontSize(label.font()), want);
        EXPECT_GE(mw::fontSize(label.font()), floor);
        const bool fits = QFontMetricsF(label.font()).horizontalAdvance(c.text) <= c.width;
        EXPECT_EQ(label.text() == c.text, fits);
        EXPECT_EQ(label.toolTip(), fits ? QString() : QString(c.text))
            << "a cut text shows whole in the tooltip";
        EXPECT_LE(QFontMetricsF(label.font()).horizontalAdvance(label.text()), c.width);
        EXPECT_NEAR(label.geometry().center().y(), 110, 1) << "keeps its vertical centre";
        EXPECT_EQ(label.width(), c.width);
        label.setText("ok");
        EXPECT_TRUE(label.toolTip().isEmpty()) << "the tooltip goes with the cut";
    }
}

TEST_F(FancyLabelTest, RightAlignedKeepsItsRightEdge) {
    QWidget parent;
    FancyLabel label(&parent);
    label.setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    label.setGeometry(50, 10, 100, 20);
    label.setText("12");
    EXPECT_EQ(label.geometry().right(), 149);
    label.setText("a much longer text");
    EXPECT_EQ(label.geometry().right(), 149);
    label.setText("   ");
    EXPECT_EQ(label.text(), "");
}

TEST_F(FancyLabelTest, ColoursFollowSchemeAndEnabledState) {
    FancyLabel label;
    EXPECT_EQ(label.textColor(), mw::normalText());
    label.setEnabled(false);
    EXPECT_EQ(label.textColor(), mw::disabledText());
    setScheme(1);
    label.onColorSchemeChanged();
    EXPECT_EQ(label.textColor().name(), "#cccccc");
    label.setEnabled(true);
    label.onColorSchemeChanged();
    EXPECT_EQ(label.textColor().name(), "#585858");
    label.setUseColorScheme(false);
    label.setTextColor(Qt::red);
    label.setEnabled(false);
    EXPECT_EQ(label.textColor(), QColor(Qt::red)) << "a label off the scheme keeps its own colour";
}

TEST_F(FancyLabelTest, ClickActionRunsAfterATenthOfASecond) {
    FancyLabel label;
    label.resize(50, 20);
    int clicks = 0;
    EXPECT_EQ(label.cursor().shape(), Qt::ArrowCursor);
    label.setClickAction([&] { ++clicks; });
    EXPECT_NE(label.cursor().shape(), Qt::ArrowCursor);
    QTest::mouseClick(&label, Qt::LeftButton);
    loop.advance(99ms);
    EXPECT_EQ(clicks, 0);
    loop.advance(1ms);
    EXPECT_EQ(clicks, 1);
}

TEST_F(MwTest, ImageViewClicksOnlyWithAnAction) {
    QWidget parent;
    auto* view = new ImageView(&parent);
    view->resize(24, 24);
    view->changeImage2(QPixmap(48, 48));
    QTest::mouseClick(view, Qt::LeftButton);
    EXPECT_EQ(loop.pendingCount(), 0u);
    QStringList got;
    view->setAction("onPicture:", [&](ImageView* v) { got << v->actionName(); });
    QTest::mouseClick(view, Qt::LeftButton);
    loop.advance(100ms);
    EXPECT_EQ(got, QStringList({"onPicture:"}));
    QTest::mouseClick(view, Qt::LeftButton);
    delete view;
    loop.advance(100ms);
    EXPECT_EQ(got.size(), 1) << "a click pending on a closed view is dropped";
}

}  // namespace
