// The display panel's notices: the line over the call's rows that shows as much of a notice as fits, the
// notices waiting behind it, the recent ones, and the pop-up that shows one whole or the recent ones.
#include "app/mainwindow/CompactDisplayView.h"

#include "app/mainwindow/MwStyle.h"
#include "app/mainwindow/MwText.h"
#include "app/mainwindow/RecentNotices.h"
#include "app/model/RecordText.h"

#include <QFontMetrics>
#include <QFrame>
#include <QLabel>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace {

// The notice's line: a click on a cut notice opens it whole rather than falling through to the display.
class NoticeLabel : public QLabel {
public:
    explicit NoticeLabel(QWidget* parent, std::function<void()> open)
        : QLabel(parent), m_open(std::move(open)) {}

protected:
    void mousePressEvent(QMouseEvent* event) override {
        event->accept();
        if (event->button() == Qt::LeftButton && m_open)
            m_open();
    }

private:
    std::function<void()> m_open;
};

// A row of the recent notices: its notice whole, word-wrapped at the list's width, a rule below it.
class NoticeRowDelegate : public QStyledItemDelegate {
public:
    static constexpr int kPad = 4;

    explicit NoticeRowDelegate(QListView* view) : QStyledItemDelegate(view), m_view(view) {}

    static int rowHeight(const QFont& font, const QString& text, int width) {
        const QRect bound(0, 0, std::max(1, width), 1 << 20);
        return QFontMetrics(font).boundingRect(bound, Qt::TextWordWrap, text).height() + 2 * kPad + 1;
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const int w = m_view->viewport()->width();
        return {w, rowHeight(option.font, index.data().toString(), w)};
    }
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        p->save();
        QColor ink = option.palette.color(QPalette::WindowText);
        p->setFont(option.font);
        p->setPen(ink);
        p->drawText(option.rect.adjusted(0, kPad, 0, -kPad - 1),
                    Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, index.data().toString());
        if (index.row() + 1 < index.model()->rowCount()) {
            ink.setAlpha(90);
            p->setPen(ink);
            p->drawLine(option.rect.bottomLeft(), option.rect.bottomRight());
        }
        p->restore();
    }

private:
    QListView* m_view;
};

// The rows a notice may take: over the call's rows, and over the counters' row below when it needs them.
constexpr int kNoticeTop = 36;
constexpr int kNoticeShort = 48;

// The longest start of `text`, cut after a word where one ends near enough, that `label` lays out with
// "…" within `height` at `width`, no word wider than a line; the label is left showing it.
QString fittingStart(QLabel* label, const QString& text, int width, int height) {
    const QMargins m = label->contentsMargins();
    const int line = width - m.left() - m.right();
    const QFontMetrics fm(label->font());
    const auto fits = [&](const QString& s) {
        label->setText(s);
        return label->heightForWidth(width) <= height &&
               fm.boundingRect(QRect(0, 0, line, height), Qt::TextWordWrap, s).width() <= line;
    };
    if (fits(text))
        return text;
    qsizetype lo = 0, hi = text.size();  // text.left(lo) fits, text.left(hi) does not
    while (hi - lo > 1) {
        const qsizetype mid = (lo + hi) / 2;
        (fits(text.left(mid).trimmed() + QChar(0x2026)) ? lo : hi) = mid;
    }
    const qsizetype space = text.lastIndexOf(QLatin1Char(' '), lo);
    const qsizetype end = space > lo - 20 && space > 0 ? space : lo;
    const QString start = text.left(end).trimmed() + QChar(0x2026);
    label->setText(start);
    return start;
}

}  // namespace

std::chrono::milliseconds CompactDisplayView::noticeTime(const QString& text) {
    const std::chrono::milliseconds reading(50 * qint64(text.size()));
    return std::min(kNoticeLongest, kNoticeShortest + reading);
}

void CompactDisplayView::buildNotice() {
    m_lbNotice = new NoticeLabel(this, [this] { openNotice(); });
    m_lbNotice->setFont(mw::systemFont(11));
    m_lbNotice->setWordWrap(true);
    m_lbNotice->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_lbNotice->setContentsMargins(8, 2, 8, 2);
    m_lbNotice->setAutoFillBackground(true);
    m_lbNotice->hide();
    m_recentNotices = new RecentNotices(this);
}

void CompactDisplayView::showNotice(const QString& text) {
    const QString whole = recordtext::cut(text.trimmed(), kNoticeText);
    if (whole.isEmpty())
        return;
    m_recentNotices->add(whole);
    // The status pop-up lies over the rows the notice takes: the notice is often its answer (a status the
    // PBX refused), so it makes way.
    if (m_bCompactStatusExpanded && m_host)
        m_host->compactStatusWantClose();
    // The same notice again starts its time again; another one waits until this one has been seen.
    if (m_lbNotice->isHidden() || whole == m_strNotice || m_bNoticeLingered) {
        presentNotice(whole);
        return;
    }
    if (m_noticesWaiting.contains(whole))
        return;
    m_noticesWaiting << whole;
    if (m_noticesWaiting.size() > kNoticesWaiting)
        m_noticesWaiting.removeFirst();
}

void CompactDisplayView::presentNotice(const QString& text) {
    m_strNotice = text;
    m_bNoticeLingered = false;
    placeNotice();
    m_lbNotice->show();
    m_lbNotice->raise();
    const int number = ++m_nNotice;
    later(int(kNoticeShortest.count()), [this, number] {
        if (number != m_nNotice)
            return;
        m_bNoticeLingered = true;
        if (!m_noticesWaiting.isEmpty())
            presentNotice(m_noticesWaiting.takeFirst());
    });
    later(int(noticeTime(text).count()), [this, number] {
        if (number == m_nNotice && !m_bNoticeCut)
            hideNotice();
    });
}

void CompactDisplayView::hideNotice() {
    ++m_nNotice;
    m_strNotice.clear();
    m_bNoticeCut = false;
    if (m_lbNotice->isHidden())
        return;
    m_lbNotice->hide();
    m_lbNotice->clear();
    m_lbNotice->setToolTip(QString());
}

void CompactDisplayView::endNotice() {
    m_noticesWaiting.clear();
    hideNotice();
}

void CompactDisplayView::openNotice() {
    if (m_strNotice.isEmpty())
        return;
    mw::logUser(QStringLiteral("User opened the notice"));
    preparePopup(false);
    m_noticeWholeText->setText(m_strNotice);
    m_noticeWhole->setFixedHeight(m_noticeWhole->heightForWidth(width()));
    // Read: the line makes way for the next notice, or for the call's rows.
    hideNotice();
    m_noticeWhole->show();
    if (!m_noticesWaiting.isEmpty())
        presentNotice(m_noticesWaiting.takeFirst());
}

void CompactDisplayView::openRecentNotices() {
    if (m_recentNotices->rowCount() == 0)
        return;
    mw::logUser(QStringLiteral("User opened the recent notices"));
    preparePopup(true);
    // As tall as every row needs, half the screen at most (the list scrolls).
    const QMargins m = m_noticeWhole->layout()->contentsMargins();
    const int frame = 2 * m_noticeWhole->frameWidth();
    const int inner = width() - frame - m.left() - m.right();
    int need = frame + m.top() + m.bottom();
    for (const QString& text : m_recentNotices->texts())
        need += NoticeRowDelegate::rowHeight(m_noticeList->font(), text, inner);
    const QScreen* s = screen();
    const int most = s ? s->availableGeometry().height() / 2 : need;
    m_noticeWhole->setFixedHeight(std::min(need, most));
    // Each one on show or waiting is in the list whole.
    endNotice();
    m_noticeWhole->show();
    m_noticeList->doItemsLayout();
    m_noticeList->scrollToTop();
}

void CompactDisplayView::preparePopup(bool list) {
    if (!m_noticeWhole) {
        auto* frame = new QFrame(this, Qt::Popup);
        frame->setObjectName(QStringLiteral("displayNoticeWhole"));
        frame->setFrameShape(QFrame::Box);
        frame->setAutoFillBackground(true);
        auto* text = new QLabel(frame);
        text->setObjectName(QStringLiteral("displayNoticeWholeText"));
        text->setWordWrap(true);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        auto* rows = new QListView(frame);
        rows->setObjectName(QStringLiteral("displayNoticesList"));
        rows->setModel(m_recentNotices);
        rows->setItemDelegate(new NoticeRowDelegate(rows));
        rows->setFrameShape(QFrame::NoFrame);
        rows->setSelectionMode(QAbstractItemView::NoSelection);
        // Keys stay with the pop-up: Escape closes it.
        rows->setFocusPolicy(Qt::NoFocus);
        rows->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        rows->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
        rows->setResizeMode(QListView::Adjust);
        auto* layout = new QVBoxLayout(frame);
        layout->setContentsMargins(8, 6, 8, 6);
        layout->addWidget(text);
        layout->addWidget(rows);
        m_noticeWhole = frame;
        m_noticeWholeText = text;
        m_noticeList = rows;
    }
    const QPalette palette = m_lbNotice->palette();
    QPalette rows = palette;
    rows.setColor(QPalette::Base, palette.color(QPalette::Window));
    rows.setColor(QPalette::Text, palette.color(QPalette::WindowText));
    m_noticeWhole->setPalette(palette);
    m_noticeWholeText->setPalette(palette);
    m_noticeList->setPalette(rows);
    m_noticeWholeText->setFont(m_lbNotice->font());
    m_noticeList->setFont(m_lbNotice->font());
    m_noticeWholeText->setVisible(!list);
    m_noticeList->setVisible(list);
    // As wide as the display, over the notice's place.
    m_noticeWhole->setFixedWidth(width());
    m_noticeWhole->move(mapToGlobal(QPoint(0, kNoticeTop)));
}

void CompactDisplayView::placeNotice() {
    if (m_strNotice.isEmpty())
        return;
    // Over the call's rows (or the number being typed); three lines hold a sentence, and a longer one takes
    // the counters' row below as well. What does not fit there is cut, whole in the tooltip and a click
    // away.
    const int w = width();
    const QString shown = fittingStart(m_lbNotice, m_strNotice, w, kHeight - kNoticeTop);
    m_bNoticeCut = shown != m_strNotice;
    m_lbNotice->setToolTip(m_bNoticeCut ? m_strNotice : QString());
    m_lbNotice->setCursor(m_bNoticeCut ? mw::handCursor() : Qt::ArrowCursor);
    // A notice shown whole has nothing more to open: a click goes to what lies below (the number field), so
    // the user can go on dialling while it is read.
    m_lbNotice->setAttribute(Qt::WA_TransparentForMouseEvents, !m_bNoticeCut);
    const int tall = m_lbNotice->heightForWidth(w) > kNoticeShort ? kHeight - kNoticeTop : kNoticeShort;
    m_lbNotice->setGeometry(0, kNoticeTop, w, tall);
}
