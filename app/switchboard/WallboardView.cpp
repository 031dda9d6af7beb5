#include "app/switchboard/WallboardView.h"

#include "app/core/PhoneEngine.h"
#include "app/core/Preferences.h"
#include "app/core/Tools.h"
#include "app/core/ToolsDurations.h"
#include "app/kelvo/QKSession.h"
#include "app/switchboard/SwitchboardServices.h"

#include <QDateTime>
#include <QFontMetricsF>
#include <QLocale>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>

namespace wallboard {

std::array<QRectF, Count> layout(double W, double H) {
    const double f = (W - 40) / 4, g = (H - 32) / 3;
    std::array<QRectF, Count> r;
    r[Time] = {8, 8, f, g};
    r[Logo] = {f + 16, 8, W - 8 - (f + 16), g};
    r[Waiting] = {8, g + 16, f, g};
    r[TalkTime] = {f + 16, g + 16, f, g};
    r[Answered] = {2 * f + 24, g + 16, f, g};
    r[Abandoned] = {3 * f + 32, g + 16, W - 8 - (3 * f + 32), g};
    r[AgentsBusy] = {8, 2 * g + 24, f, g};
    r[Total] = {f + 16, 2 * g + 24, f, g};
    r[Callbacks] = {2 * f + 24, 2 * g + 24, f, g};
    r[WaitingTime] = {3 * f + 32, 2 * g + 24, W - 8 - (3 * f + 32), g};
    return r;
}

Totals totals(const std::vector<QueuePtr>& queues, bool showSum) {
    Totals t;
    for (const QueuePtr& q : queues) {
        t.waiting += q->m_nCallsWaiting + q->m_nCallsPolling;
        t.abandoned += q->m_nCallsAbandoned;
        t.answered += q->m_nCallsServiced;
        t.total += q->m_nCallsServiced + q->m_nCallsAbandoned;
        t.talkTime += int32_t(q->m_nTotalTalkTime);
        t.agentsBusy += q->m_nCallsServicing;
        t.callbacks += q->m_nTotalCallbacksRequested;
        t.waitingTime += int32_t(q->m_nCallsTotalWaitingTime);
    }
    if (!showSum)
        t.waitingTime = t.total == 0 ? 0 : t.waitingTime / t.total;
    return t;
}

QFont fitFont(const QSizeF& box, const QString& text) {
    QFont font(QStringLiteral("Arial"));
    font.setPointSizeF(5);
    if (text.isEmpty() || box.width() <= 0 || box.height() <= 0)
        return font;
    // A text never reaches the box when glyphs are empty: the box's height in points is the bound.
    const double cap = std::max(5.0, box.height());
    for (double size = 5; size <= cap; size += 0.5) {
        font.setPointSizeF(size);
        const QSizeF s = QFontMetricsF(font).size(0, text);
        if (s.width() >= box.width() || s.height() >= box.height())
            return font;
    }
    return font;
}

}  // namespace wallboard

namespace {

const char* const kLabels[] = {"",
                               "",
                               ".wallboard.lb.waiting",
                               ".wallboard.lb.talktime",
                               ".wallboard.lb.answered",
                               ".wallboard.lb.abandoned",
                               ".wallboard.lb.agbusy",
                               ".wallboard.lb.total",
                               ".wallboard.lb.callbacks",
                               ".wallboard.lb.waittime"};
const char* const kColours[] = {"#fd6400", "#009fdb", "#019c10", "#019c10", "#019c10",
                                "#b50005", "#019c10", "#019c10", "#019c10", "#b50005"};

}  // namespace

WallboardView::WallboardView(QWidget* parent) : SwitchboardContent(parent) {
    setObjectName(QStringLiteral("WallboardView"));
    m_large[wallboard::Logo] = QStringLiteral("Qor Wallboard");
    for (int i = wallboard::Waiting; i < wallboard::Count; ++i)
        m_small[size_t(i)] = tools::translate(QString::fromLatin1(kLabels[i]));
    reset();
    onTimer();
}

void WallboardView::willCreate(const QString&) {
    if (theEngine)
        theEngine->m_wallboardView.set(this);
    SwitchboardServices::instance().requestQueueCalls();
}

void WallboardView::willDestroy() {
    if (theEngine && theEngine->m_wallboardView.object() == this)
        theEngine->m_wallboardView.clear();
}

void WallboardView::onTimer() {
    const QDateTime now = QDateTime::currentDateTime();
    setLarge(wallboard::Time, QLocale().toString(now.time(), QLocale::ShortFormat));
    // Medium style: the month by name, no weekday.
    const QString date = QLocale().toString(now.date(), QStringLiteral("d MMM yyyy"));
    if (date != m_small[wallboard::Time]) {
        m_small[wallboard::Time] = date;
        m_smallLaid[wallboard::Time].generation = -1;
        m_fontsValid = false;  // the small font is fitted to the longest small text
        update();
    }
}

void WallboardView::setLarge(int tile, const QString& text) {
    if (m_large[size_t(tile)] == text)
        return;
    const QString longest = longestLarge();
    m_large[size_t(tile)] = text;
    m_largeLaid[size_t(tile)].generation = -1;
    ++m_redraws;
    if (!m_fontsValid || longestLarge() != longest) {
        m_fontsValid = false;
        update();
        return;
    }
    update(m_rects[size_t(tile)].toAlignedRect());
}

QString WallboardView::longestLarge() const {
    QString longest;
    for (int i = 0; i < wallboard::Count; ++i)
        if (i != wallboard::Logo && m_large[size_t(i)].size() > longest.size())
            longest = m_large[size_t(i)];
    return longest;
}

void WallboardView::reset() {
    const QString na = tools::translate(QStringLiteral(".na"));
    for (int i = wallboard::Waiting; i < wallboard::Count; ++i)
        setLarge(i, na);
}

void WallboardView::onQueuesStats(const QVariant& data) {
    QKSession* s = data.isValid() ? SwitchboardServices::instance().session() : nullptr;
    setQueues(s ? &s->queues() : nullptr);
}

void WallboardView::onConnectionLost() {
    // Totals of a lost connection would read as live: show ".na" until the next update.
    reset();
}

void WallboardView::setQueues(const std::vector<QueuePtr>* queues) {
    if (!queues || queues->empty()) {
        reset();
        return;
    }
    const Preferences* p = SwitchboardServices::instance().prefs();
    const wallboard::Totals t = wallboard::totals(*queues, p && p->m_bwpShowMaxTime());
    auto duration = [](int32_t s) { return tools::stringFormatClockDuration(s, false); };
    setLarge(wallboard::Waiting, QString::number(t.waiting));
    setLarge(wallboard::TalkTime, duration(t.talkTime));
    setLarge(wallboard::Answered, QString::number(t.answered));
    setLarge(wallboard::Abandoned, QString::number(t.abandoned));
    setLarge(wallboard::AgentsBusy, QString::number(t.agentsBusy));
    setLarge(wallboard::Total, QString::number(t.total));
    setLarge(wallboard::Callbacks, QString::number(t.callbacks));
    setLarge(wallboard::WaitingTime, duration(t.waitingTime));
}

void WallboardView::onWallboardCellRightClick(int tile) {
    if (tile != wallboard::WaitingTime)
        return;
    SwitchboardServices& svc = SwitchboardServices::instance();
    if (Preferences* p = svc.prefs())
        p->setM_bwpShowMaxTime(!p->m_bwpShowMaxTime());
    svc.savePrefs();
    svc.requestQueueCalls();
}

void WallboardView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::RightButton)
        return SwitchboardContent::mousePressEvent(event);
    const auto rects = wallboard::layout(width(), height());
    for (int i = 0; i < wallboard::Count; ++i)
        if (rects[size_t(i)].contains(event->position()))
            onWallboardCellRightClick(i);
}

void WallboardView::ensureLayout() {
    if (size() != m_laidSize) {
        m_laidSize = size();
        m_rects = wallboard::layout(width(), height());
        m_fontsValid = false;
    }
    if (m_fontsValid)
        return;
    // One font for all large texts and one for the small ones, fitted to the longest text.
    QString longestSmall;
    for (const QString& t : m_small)
        if (t.size() > longestSmall.size())
            longestSmall = t;
    const QRectF ref = m_rects[wallboard::Waiting];
    const QRectF logo = m_rects[wallboard::Logo];
    m_largeFont = wallboard::fitFont(QSizeF(ref.width() * 0.9, ref.height() * 0.5), longestLarge());
    m_smallFont = wallboard::fitFont(QSizeF(ref.width() * 0.9, ref.height() * 0.2), longestSmall);
    m_logoFont =
        wallboard::fitFont(QSizeF(logo.width() * 0.9, logo.height() * 0.5), m_large[wallboard::Logo]);
    m_fontsValid = true;
    ++m_generation;
}

void WallboardView::drawLaid(QPainter& p, Laid& laid, const QFont& font, const QRectF& box) {
    if (laid.generation != m_generation) {
        laid.text.setTextFormat(Qt::PlainText);
        laid.text.setPerformanceHint(QStaticText::AggressiveCaching);
        laid.text.prepare(QTransform(), font);
        laid.generation = m_generation;
    }
    if (laid.text.text().isEmpty())
        return;
    p.setFont(font);
    const QSizeF size = laid.text.size();
    p.drawStaticText(QPointF(box.center().x() - size.width() / 2, box.center().y() - size.height() / 2),
                     laid.text);
}

void WallboardView::paintEvent(QPaintEvent* event) {
    ensureLayout();
    QPainter p(this);
    const bool light = SwitchboardServices::instance().scheme() == 1;
    const QColor back(light ? QStringLiteral("#FAFAFA") : QStringLiteral("#808080"));
    p.fillRect(event->rect(), back);
    const QRectF dirty(event->rect());
    for (int i = 0; i < wallboard::Count; ++i) {
        const QRectF r = m_rects[size_t(i)];
        if (!dirty.intersects(r.adjusted(-1, -1, 1, 1)))
            continue;
        p.fillRect(r, QColor(QString::fromLatin1(kColours[i])));
        p.setPen(back);
        p.drawRect(r);
        p.setPen(Qt::white);
        Laid& large = m_largeLaid[size_t(i)];
        if (large.text.text() != m_large[size_t(i)]) {
            large.text.setText(m_large[size_t(i)]);
            large.generation = -1;
        }
        Laid& small = m_smallLaid[size_t(i)];
        if (small.text.text() != m_small[size_t(i)]) {
            small.text.setText(m_small[size_t(i)]);
            small.generation = -1;
        }
        drawLaid(p, large, i == wallboard::Logo ? m_logoFont : m_largeFont,
                 QRectF(r.x(), r.y(), r.width(), r.height() * 0.7));
        drawLaid(p, small, m_smallFont, QRectF(r.x(), r.y() + r.height() * 0.7, r.width(), r.height() * 0.3));
    }
}
