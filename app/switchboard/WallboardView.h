// The wallboard: ten painted tiles with the clock, the title and the totals of all queues (waiting, talk
// time, answered, abandoned, agents busy, total, callbacks, waiting time). The layout, the totals and the
// font fitting are plain functions; the font grows in half points from 5 until the text fills its box, and
// stops at the box's height (an empty text keeps the smallest font). A lost connection shows ".na".
// Tiles, fitted fonts and laid-out texts are kept between paints; a changed text repaints its own tile, and
// all tiles only when the fitted font has to change with it.
//
// Main thread only; the queue list is the session's, read during the call only.
#pragma once

#include "app/kelvo/Queue.h"
#include "app/switchboard/SwitchboardContent.h"

#include <QFont>
#include <QRectF>
#include <QStaticText>
#include <array>
#include <vector>

namespace wallboard {

enum Tile {
    Time,
    Logo,
    Waiting,
    TalkTime,
    Answered,
    Abandoned,
    AgentsBusy,
    Total,
    Callbacks,
    WaitingTime,
    Count
};

std::array<QRectF, Count> layout(double width, double height);

struct Totals {
    int32_t waiting = 0, abandoned = 0, answered = 0, total = 0, talkTime = 0, agentsBusy = 0, callbacks = 0,
            waitingTime = 0;
};
// Sums over the queues; without `showSum` the waiting time is the average per answered or abandoned call.
Totals totals(const std::vector<QueuePtr>& queues, bool showSum);

// The first "Arial" size (5, 5.5, ...) at which the text reaches the box's width or height; bounded.
QFont fitFont(const QSizeF& box, const QString& text);

}  // namespace wallboard

class WallboardView : public SwitchboardContent {
    Q_OBJECT
public:
    explicit WallboardView(QWidget* parent = nullptr);

    void willCreate(const QString&) override;
    void willDestroy() override;
    void onTimer() override;
    void onQueuesStats(const QVariant& data) override;
    void onConnectionLost() override;
    // Null: no data (".na" everywhere).
    void setQueues(const std::vector<QueuePtr>* queues);
    // A right click on a tile; only the waiting-time tile toggles average and sum.
    void onWallboardCellRightClick(int tile);

    QString largeText(int tile) const { return m_large[size_t(tile)]; }
    QString smallText(int tile) const { return m_small[size_t(tile)]; }
    int redraws() const { return m_redraws; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    // A text as laid out for painting, with the font generation it was laid out for.
    struct Laid {
        QStaticText text;
        int generation = -1;
    };
    void setLarge(int tile, const QString& text);
    void reset();
    // The text the large font is fitted to: the longest of the tiles' large texts (the title apart).
    QString longestLarge() const;
    // Tiles and fonts for the current size and texts.
    void ensureLayout();
    void drawLaid(QPainter& p, Laid& laid, const QFont& font, const QRectF& box);

    std::array<QString, wallboard::Count> m_large, m_small;
    int m_redraws = 0;
    QSize m_laidSize;
    bool m_fontsValid = false;
    int m_generation = 0;
    std::array<QRectF, wallboard::Count> m_rects;
    QFont m_largeFont, m_smallFont, m_logoFont;
    std::array<Laid, wallboard::Count> m_largeLaid, m_smallLaid;
};
