// The display panel's notices: the line over the call's rows that shows as much of a notice as fits, the
// notices waiting behind it, and the pop-up that shows one whole.
#include "app/mainwindow/CompactDisplayView.h"

#include "app/mainwindow/MwStyle.h"
#include "app/mainwindow/MwText.h"
#include "app/model/RecordText.h"

#include <QFontMetrics>
#include <QFrame>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

namespace {

// The notice's line: a click opens the notice whole rather than falling through to the display.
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
}

void CompactDisplayView::showNotice(const QString& text) {
    const QString whole = recordtext::cut(text.trimmed(), kNoticeText);
    if (whole.isEmpty())
        return;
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
    if (!m_noticeWhole) {
        auto* frame = new QFrame(this, Qt::Popup);
        frame->setObjectName(QStringLiteral("displayNoticeWhole"));
        frame->setFrameShape(QFrame::Box);
        frame->setAutoFillBackground(true);
        auto* text = new QLabel(frame);
        text->setObjectName(QStringLiteral("displayNoticeWholeText"));
        text->setFont(m_lbNotice->font());
        text->setWordWrap(true);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        auto* layout = new QVBoxLayout(frame);
        layout->setContentsMargins(8, 6, 8, 6);
        layout->addWidget(text);
        m_noticeWhole = frame;
    }
    auto* text = m_noticeWhole->findChild<QLabel*>();
    m_noticeWhole->setPalette(m_lbNotice->palette());
    text->setPalette(m_lbNotice->palette());
    text->setText(m_strNotice);
    // As wide as the display, over the notice's place, as tall as the whole text needs.
    const int w = width();
    m_noticeWhole->setFixedWidth(w);
    m_noticeWhole->setFixedHeight(m_noticeWhole->heightForWidth(w));
    m_noticeWhole->move(mapToGlobal(QPoint(0, kNoticeTop)));
    // Read: the line makes way for the next notice, or for the call's rows.
    hideNotice();
    m_noticeWhole->show();
    if (!m_noticesWaiting.isEmpty())
        presentNotice(m_noticesWaiting.takeFirst());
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
    const int tall = m_lbNotice->heightForWidth(w) > kNoticeShort ? kHeight - kNoticeTop : kNoticeShort;
    m_lbNotice->setGeometry(0, kNoticeTop, w, tall);
}
