// The tooltip delay of the application: a list's tooltip shows 150 ms after the pointer comes to rest, not
// before. Runs under the application object itself (NSPhoneApplication), which sets the delay, so this
// binary has its own main.
#include "app/core/NSPhoneApplication.h"
#include "app/mainwindow/StartupView.h"
#include "testing/TestTiming.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QStyle>
#include <QTest>
#include <QThread>
#include <QToolTip>
#include <cstdlib>

namespace {

class TipList : public StartupView {
public:
    TipList() { setColumns({{"name", "Name"}}); }
    int tableGetNumberOfRows() const override { return 2; }
    QVariant tableGetObjectValueForColumn(const QString&, int row) const override {
        return row == 0 ? "Ann Lee" : "Bob Stone";
    }
    QString tableGetTooltipForColumn(const QString&, int row, const QVariantList*) const override {
        return row == 0 ? "Ann Lee, Sales" : QString();
    }
};

class ToolTipDelayTest : public ::testing::Test {
protected:
    ToolTipDelayTest() {
        list.configure("Contacts", false);
        list.resize(279, 200);
        list.show();
        list.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&list, qp::test::msecs(qp::test::kStepBound)));
    }
    ~ToolTipDelayTest() override { QToolTip::hideText(); }
    QPoint firstRow() const { return list.m_list->visualRect(list.m_list->model()->index(0, 0)).center(); }

    TipList list;
};

TEST_F(ToolTipDelayTest, TheListsTakeTheApplicationsDelay) {
    // Style sheets of the list parts must not bring back the platform's own delay.
    for (QWidget* w : {static_cast<QWidget*>(list.m_list->viewport()), static_cast<QWidget*>(list.m_list)})
        EXPECT_EQ(w->style()->styleHint(QStyle::SH_ToolTip_WakeUpDelay, nullptr, w), 150);
}

TEST_F(ToolTipDelayTest, ATooltipShowsAfterTheDelayAndNotBefore) {
    QElapsedTimer sinceRest;
    sinceRest.start();
    QTest::mouseMove(list.m_list->viewport(), firstRow());
    EXPECT_FALSE(QToolTip::isVisible()) << "not at once";
    qint64 shownAfter = -1;
    while (sinceRest.elapsed() < qp::test::kStepBound.count()) {
        QCoreApplication::processEvents();
        if (QToolTip::isVisible()) {
            shownAfter = sinceRest.elapsed();
            break;
        }
        QThread::msleep(2);
    }
    ASSERT_GE(shownAfter, 0) << "never shown";
    // Qt's coarse timers may fire up to 5 % early; a loaded machine only makes it later.
    EXPECT_GE(shownAfter, 142);
    EXPECT_EQ(QToolTip::text(), "Ann Lee, Sales");
}

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    testing::InitGoogleTest(&argc, argv);
    NSPhoneApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
