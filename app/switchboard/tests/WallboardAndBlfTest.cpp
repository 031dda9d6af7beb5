// The wallboard's tiles, totals, font fitting and ".na" states; the busy-lamp page's cell count.
#include "app/core/Preferences.h"
#include "app/switchboard/BLFView.h"
#include "app/switchboard/WallboardView.h"
#include "app/switchboard/tests/SwitchboardFakes.h"
#include "testing/FakeMainLoop.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QPaintEvent>

namespace {

// Takes the call counters in field order; talk time is fixed at 3600 seconds, which a later test
// reads back as "01:00:00".
QueuePtr queue(int waiting, int polling, int serviced, int abandoned, int waitTime) {
    auto q = std::make_shared<Queue>();
    q->m_nCallsWaiting = waiting;
    q->m_nCallsPolling = polling;
    q->m_nCallsServiced = serviced;
    q->m_nCallsAbandoned = abandoned;
    q->m_nCallsTotalWaitingTime = waitTime;
    q->m_nTotalTalkTime = 3600;
    return q;
}

TEST(Wallboard, TileGeometry) {
    // Four columns of 100 with five gaps of 8 fill the width: 4 × 100 + 5 × 8 = 440; three rows
    // with four gaps give 332. Columns therefore start at 8, 116, 224 and 332, and the logo spans
    // three of them with two gaps: 316.
    const auto r = wallboard::layout(440, 332);  // f = 100, g = 100
    EXPECT_EQ(r[wallboard::Time], QRectF(8, 8, 100, 100));
    EXPECT_EQ(r[wallboard::Logo], QRectF(116, 8, 316, 100));
    EXPECT_EQ(r[wallboard::Answered], QRectF(224, 116, 100, 100));
    EXPECT_EQ(r[wallboard::Abandoned], QRectF(332, 116, 100, 100));
    EXPECT_EQ(r[wallboard::WaitingTime], QRectF(332, 224, 100, 100));
}

TEST(Wallboard, TotalsAndAverage) {
    const std::vector<QueuePtr> qs = {queue(1, 2, 3, 1, 40), queue(0, 1, 4, 2, 60)};
    // Waiting adds the waiting and polling calls, (1 + 2) + (0 + 1) = 4; the total adds serviced
    // and abandoned, (3 + 1) + (4 + 2) = 10.
    const auto avg = wallboard::totals(qs, false);
    EXPECT_EQ(avg.waiting, 4);
    EXPECT_EQ(avg.total, 10);
    EXPECT_EQ(avg.waitingTime, 10);  // 100 / 10
    // With the flag set, the summed time 40 + 60 comes back undivided.
    EXPECT_EQ(wallboard::totals(qs, true).waitingTime, 100);
    EXPECT_EQ(wallboard::totals({queue(0, 0, 0, 0, 50)}, false).waitingTime, 0);  // total 0
}

TEST(Wallboard, FontFittingIsBounded) {
    // An empty text or an empty box ends at the lower bound of 5 points.
    EXPECT_EQ(wallboard::fitFont(QSizeF(100, 40), QString()).pointSizeF(), 5);
    EXPECT_EQ(wallboard::fitFont(QSizeF(0, 0), QStringLiteral("12")).pointSizeF(), 5);
    const QFont wide = wallboard::fitFont(QSizeF(100, 40), QStringLiteral("00:00"));
    EXPECT_GT(wide.pointSizeF(), 5);
    EXPECT_LE(wide.pointSizeF(), 40);
    // The box is far wider than the text, so its height of 30 must be what limits the font.
    EXPECT_LE(wallboard::fitFont(QSizeF(1e6, 30), QStringLiteral(" ")).pointSizeF(), 30);
}

// Painted regions of a widget, as its paint events bring them.
class PaintRegions : public QObject {
public:
    std::vector<QRegion> regions;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint)
            regions.push_back(static_cast<QPaintEvent*>(e)->region());
        // False lets the event through, so the widget still paints while it is being watched.
        return false;
    }
};

// A value that changes within its width repaints its own tile; one that changes the fitted font repaints all.
TEST(Wallboard, AChangedValueRepaintsItsTile) {
    FakeMainLoop loop;
    FakeServices svc;
    // Declared before the view, so the view is destroyed first and its preferences outlive it.
    Preferences prefs;
    svc.preferences = &prefs;
    WallboardView view;
    view.resize(440, 332);
    std::vector<QueuePtr> qs = {queue(1, 2, 3, 1, 40)};
    view.setQueues(&qs);
    view.show();
    // Lets the first full paint happen before the filter is installed; otherwise it would be
    // counted below.
    QCoreApplication::processEvents();
    PaintRegions paints;
    view.installEventFilter(&paints);

    qs[0]->m_nCallsWaiting = 2;  // "3" → "4"
    view.setQueues(&qs);
    QCoreApplication::processEvents();
    ASSERT_EQ(paints.regions.size(), 1u);
    // Paint regions are in whole pixels, so the tile's QRectF is widened to the integer rectangle
    // that encloses it.
    const QRect tile = wallboard::layout(440, 332)[wallboard::Waiting].toAlignedRect();
    EXPECT_EQ(paints.regions.front().boundingRect(), tile);

    paints.regions.clear();
    qs[0]->m_nTotalTalkTime = 360000;  // "100:00:00": a longer text, another font
    view.setQueues(&qs);
    QCoreApplication::processEvents();
    ASSERT_EQ(paints.regions.size(), 1u);
    EXPECT_EQ(paints.regions.front().boundingRect(), view.rect());
}

TEST(Wallboard, ValuesNaAndToggle) {
    FakeMainLoop loop;
    FakeServices svc;
    Preferences prefs;
    svc.preferences = &prefs;
    WallboardView view;
    EXPECT_EQ(view.largeText(wallboard::Waiting), ".na");
    std::vector<QueuePtr> qs = {queue(1, 2, 3, 1, 40)};
    view.setQueues(&qs);
    EXPECT_EQ(view.largeText(wallboard::Waiting), "3");
    EXPECT_EQ(view.largeText(wallboard::TalkTime), "01:00:00");
    // 40 seconds over 3 serviced and 1 abandoned call average 10.
    EXPECT_EQ(view.largeText(wallboard::WaitingTime), "00:10");
    const int before = view.redraws();
    view.setQueues(&qs);
    EXPECT_EQ(view.redraws(), before);  // same values: no redraw

    view.onConnectionLost();
    // Relies on the value tiles being numbered without gaps from Waiting up to Count.
    for (int t = wallboard::Waiting; t < wallboard::Count; ++t)
        EXPECT_EQ(view.largeText(t), ".na") << t;

    // A right click on this tile saves nothing; on the waiting time it turns the preference on,
    // saves once and requests the queues once.
    view.onWallboardCellRightClick(wallboard::Total);
    EXPECT_EQ(svc.prefSaves, 0);
    view.onWallboardCellRightClick(wallboard::WaitingTime);
    EXPECT_TRUE(prefs.m_bwpShowMaxTime());
    EXPECT_EQ(svc.prefSaves, 1);
    EXPECT_EQ(svc.queueRequests, 1);
}

TEST(BusyLamps, CellsFollowThePageHeight) {
    BLFView view;
    // The cases fit one cell per full 12 pixels beyond the first 12: (36 − 12) / 12 = 2, (60 − 12)
    // / 12 = 4, while 23 leaves only 11 and gives none.
    struct Case {
        int height, cells;
    } cases[] = {{36, 2}, {23, 0}, {12, 0}, {60, 4}};
    for (const Case& k : cases) {
        view.m_blfPage->resize(120, k.height);
        view.m_blfPage->resizeButtons();
        EXPECT_EQ(int(view.m_blfPage->cells().size()), k.cells) << k.height;
    }
    // The last case left the page at 120 × 60 with four cells, so front() is valid here; a case
    // without cells must not come last.
    QWidget* first = view.m_blfPage->cells().front();
    view.m_blfPage->resizeButtons();
    EXPECT_EQ(view.m_blfPage->cells().front(), first);  // same size: same cells
    view.m_blfPage->resize(140, 60);
    view.m_blfPage->resizeButtons();
    EXPECT_NE(view.m_blfPage->cells().front(), first);  // width changed: rebuilt
}

}  // namespace
