/*
 * Tests of the UI helpers that need neither a running clock nor a shown window. A
 * ManualAnimationDriver becomes the current driver on construction and gives way again on
 * destruction, so animations move by advance() or a finish call alone. The menu tests emit
 * aboutToShow and aboutToHide by hand to drive the validation callback, and the frame test checks
 * coordinates counted from the parent's bottom edge.
 */
#include "app/mainwindow/UiAnimation.h"
#include "app/mainwindow/UiFrames.h"
#include "app/mainwindow/UiMenus.h"

#include <gtest/gtest.h>

#include <QPropertyAnimation>
#include <QWidget>

namespace {

// The start value is the widget's geometry at the time of this call, so a slide made inside a
// completion callback starts where the previous one ended.
QPropertyAnimation* slide(QWidget* w, QRect to, int ms) {
    auto* a = new QPropertyAnimation(w, "geometry");
    a->setDuration(ms);
    a->setStartValue(w->geometry());
    a->setEndValue(to);
    return a;
}

TEST(ManualAnimationDriver, MovesOnlyWhenTold) {
    ui::ManualAnimationDriver driver;
    QWidget w;
    w.setGeometry(0, 0, 100, 10);
    int done = 0;
    ui::AnimationDriver::current().run(slide(&w, QRect(100, 0, 100, 10), 150), [&] { ++done; });
    EXPECT_EQ(w.x(), 0);
    // Half of 150 ms on the default linear curve: x is 50, halfway from 0 to 100.
    driver.advance(75);
    EXPECT_EQ(w.x(), 50);
    EXPECT_EQ(done, 0);
    driver.advance(75);
    EXPECT_EQ(w.x(), 100);
    EXPECT_EQ(done, 1);
    EXPECT_EQ(driver.runningCount(), 0);
    EXPECT_EQ(driver.startedDurations(), QList<int>({150}));
}

TEST(ManualAnimationDriver, FinishNowCompletesOnceAndFinishAllRunsChainedSlides) {
    ui::ManualAnimationDriver driver;
    QWidget w;
    QStringList order;
    QPropertyAnimation* first = slide(&w, QRect(10, 0, 1, 1), 100);
    driver.run(first, [&] {
        order << "first";
        driver.run(slide(&w, QRect(20, 0, 1, 1), 100), [&] { order << "second"; });
    });
    driver.finishNow(first);
    // The repeated call must change nothing: the callback has run once, and the slide it chained
    // still waits for finishAll.
    driver.finishNow(first);
    EXPECT_EQ(order, QStringList({"first"}));
    EXPECT_EQ(w.x(), 10);
    driver.finishAll();
    EXPECT_EQ(order, QStringList({"first", "second"}));
    EXPECT_EQ(w.x(), 20);
}

TEST(ManualAnimationDriver, RestoresTheRealDriver) {
    {
        ui::ManualAnimationDriver driver;
        EXPECT_EQ(&ui::AnimationDriver::current(), &driver);
    }
    EXPECT_NE(dynamic_cast<ui::RealAnimationDriver*>(&ui::AnimationDriver::current()), nullptr);
}

TEST(MenuValidation, RunsByTagBeforeShowingIncludingSubmenus) {
    QMenu menu;
    int fired = 0;
    ui::addTaggedItem(&menu, 4, "four", [&] { ++fired; });
    menu.addAction("untagged");
    QMenu* sub = menu.addMenu("sub");
    ui::addTaggedItem(sub, 17, "seventeen");
    QList<int> seen;
    // The callback gets 4 and 17 only; the untagged action and the submenu's own entry are passed
    // over.
    ui::installValidation(&menu, [&](QAction* item, int tag) {
        seen << tag;
        item->setEnabled(tag != 17);
        item->setText(QString("t%1").arg(tag));
    });
    EXPECT_TRUE(seen.isEmpty());
    emit menu.aboutToShow();
    EXPECT_EQ(seen, QList<int>({4, 17}));
    QAction* seventeen = ui::itemWithTag(&menu, 17);
    ASSERT_NE(seventeen, nullptr);
    EXPECT_FALSE(seventeen->isEnabled());
    EXPECT_EQ(seventeen->text(), "t17");
    ui::itemWithTag(&menu, 4)->trigger();
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(ui::itemWithTag(&menu, 99), nullptr);
}

TEST(MenuValidation, ShortcutTriggersAreValidatedFirst) {
    QMenu menu;
    QMenu* sub = menu.addMenu("sub");
    int fired = 0;
    QAction* item = ui::addTaggedItem(sub, 9, "nine", [&] { ++fired; });
    item->setShortcut(QKeySequence("Ctrl+9"));
    bool allowed = false;
    ui::installValidation(&menu, [&](QAction* a, int) { a->setEnabled(allowed); });
    // The callback runs first and disables the item, so nothing fires. Afterwards the item is
    // enabled again, since Qt ignores the shortcut of a disabled action; it stays disabled only
    // between aboutToShow and aboutToHide.
    item->trigger();
    EXPECT_EQ(fired, 0);
    EXPECT_TRUE(item->isEnabled()) << "the shortcut stays live";
    emit menu.aboutToShow();
    EXPECT_FALSE(item->isEnabled());
    emit menu.aboutToHide();
    EXPECT_TRUE(item->isEnabled());
    allowed = true;
    item->trigger();
    EXPECT_EQ(fired, 1);
}

TEST(Frames, BottomLeftFramesFollowTheParentHeight) {
    QWidget parent;
    parent.resize(279, 300);
    QWidget child(&parent);
    ui::setFrameBL(&child, QRectF(1, 10, 50, 40));
    // Counted from the top, y is 300 - 10 - 40 = 250.
    EXPECT_EQ(child.geometry(), QRect(1, 250, 50, 40));
    EXPECT_EQ(ui::frameBL(&child), QRectF(1, 10, 50, 40));
}

}  // namespace

namespace {

TEST(ManualAnimationDriver, AnAnimationDeletedWithItsOwnerNeverCompletes) {
    ui::ManualAnimationDriver driver;
    bool done = false;
    {
        QWidget owner;
        auto* a = new QPropertyAnimation(&owner, "geometry", &owner);
        a->setDuration(100);
        a->setEndValue(QRect(5, 5, 5, 5));
        driver.run(a, [&] { done = true; });
    }
    // The owner's destructor has deleted its child animation by now, so the driver must have let
    // go of it and of its callback.
    driver.finishAll();
    EXPECT_FALSE(done);
}

}  // namespace
